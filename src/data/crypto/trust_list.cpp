/*
 * Decides whether a server certificate is accepted: its DER bytes must equal those of a
 * certificate in the trusted folder, and the given time must lie in its validity period. No issuer
 * chain is followed, so the server's own certificate has to be in the folder. The object holds
 * just two paths and the folder is read at each check, so a file added there counts from the next
 * one. A refused certificate that parses passes through saveRejected, which writes it and then
 * prunes the rejected folder.
 */
#include "data/crypto/trust_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "data/crypto/x509_ptr.h"
#include "utils/file_read.h"
#include "utils/file_write.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

// A server certificate is a few KiB; anything larger is not saved.
constexpr size_t kMaxCertificateSize = 64 * 1024;
// The rejected folder keeps this many of the newest saved certificates.
constexpr size_t kRejectedKept = 20;

// Gives an empty vector when encoding fails. That never matches in check, which has refused an
// empty server certificate as unparsable by then.
std::vector<uint8_t> toDer(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  return der;
}

// Every certificate of a trust-list file: one DER certificate, or any
// number of PEM "CERTIFICATE" blocks.
Result<std::vector<std::vector<uint8_t>>> certificatesOfFile(const std::string& data) {
  std::vector<std::vector<uint8_t>> out;
  // The BIO below takes an int length, so the size must fit before the cast.
  if (data.size() > INT_MAX) return Error("file too large");
  // The marker settles the format: a file containing it is read as PEM only, with no second try as
  // DER.
  if (data.find("-----BEGIN") != std::string::npos) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())),
                                                  BIO_free);
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) out.push_back(toDer(cert.get()));
    // The loop ends with a failed read, at the end of the data or at a malformed block, which
    // leaves entries in OpenSSL's error queue. Certificates read before that still count.
    ERR_clear_error();
    if (out.empty()) return Error("no PEM certificate in it");
    return out;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
  ERR_clear_error();
  if (!cert) return Error("neither a DER nor a PEM certificate");
  out.push_back(toDer(cert.get()));
  return out;
}

std::string formatTime(const ASN1_TIME* time) {
  struct tm parts {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Seconds since the epoch of an ASN.1 time.
bool toTimeT(const ASN1_TIME* time, time_t& out) {
  struct tm parts {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return false;
  // The parts are in UTC; timegm reads them so, where mktime would apply the local time zone.
  out = timegm(&parts);
  return true;
}

// Written whole or not at all, as the other files the gateway writes.
Error writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto failure = replaceFile(path, bytes, 0644)) return Error(failure->message);
  return Error();
}

// Creates each parent in turn: "/a/pki/rejected" makes "/a", "/a/pki" and then the whole path,
// when the search returns npos. Starting at 1 skips a leading slash, and folders that exist are
// accepted.
Error makeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error("mkdir " + part + ": " + std::strerror(errno));
    }
    if (slash == std::string::npos) return Error();
  }
}

// <40 hexadecimal digits>.der: the names saveRejected gives.
bool isSavedName(const std::string& name) {
  // 40 digits and the 4 characters of ".der" make 44. Upper-case digits do not match, as
  // certificateThumbprint writes lower case.
  if (name.size() != 44 || name.compare(40, 4, ".der") != 0) return false;
  return std::all_of(name.begin(), name.begin() + 40,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string certificateThumbprint(const std::vector<uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha1(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half comes first, so 0x3f becomes "3f" and the 20 bytes of SHA-1 become 40 digits.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

TrustList::TrustList(std::string configDir)
    : trustedDir_(configDir + "/pki/trusted"), rejectedDir_(configDir + "/pki/rejected") {}

// The thumbprint names the file, so a certificate refused again replaces its earlier copy instead
// of adding one. Pruning comes after the write so that the new file is counted.
Result<std::string> TrustList::saveRejected(const std::vector<uint8_t>& der, const std::string& thumbprint) const {
  if (Error e = makeDirs(rejectedDir_)) return e;
  std::string path = rejectedDir_ + "/" + thumbprint + ".der";
  if (Error e = writeFile(path, der)) return e;
  pruneRejected();
  return path;
}

void TrustList::pruneRejected() const {
  struct Saved {
    std::string path;
    struct timespec modified;
  };
  std::vector<Saved> saved;
  DIR* dir = ::opendir(rejectedDir_.c_str());
  // Pruning is best effort: a folder that cannot be opened leaves the save a success.
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isSavedName(name)) continue;
    std::string path = rejectedDir_ + "/" + name;
    struct stat info {};
    // lstat does not follow links, so a symbolic link with a matching name is neither counted nor
    // removed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    saved.push_back({std::move(path), info.st_mtim});
  }
  ::closedir(dir);
  if (saved.size() <= kRejectedKept) return;
  // Newest first; the name decides between equal times.
  std::sort(saved.begin(), saved.end(), [](const Saved& a, const Saved& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.path < b.path;
  });
  // With 23 saved files, indexes 20 to 22 go, the three oldest. ENOENT is ignored because the file
  // is already gone, for instance moved by an operator.
  for (size_t i = kRejectedKept; i < saved.size(); ++i) {
    if (::unlink(saved[i].path.c_str()) != 0 && errno != ENOENT) {
      log().warnf("Could not remove the old rejected certificate %s: %s", saved[i].path.c_str(), std::strerror(errno));
    }
  }
}

// The tests run in order of size, parsing, trust and validity, and the first failure words the
// error. An expired certificate that is also unknown is therefore reported as not trusted.
Error TrustList::check(const std::vector<uint8_t>& serverCertificate, std::chrono::system_clock::time_point now) const {
  const std::string thumbprint = certificateThumbprint(serverCertificate);
  auto refusal = [&](const std::string& why, const std::string& where) {
    return Error("server certificate " + thumbprint + " " + why + " (trusted certificates: " + trustedDir_ +
                 "/; the certificate " + where + ")");
  };
  // Saves first, then builds the message with the outcome. A failed save changes only the text;
  // the certificate is refused either way.
  auto refuse = [&](const std::string& why) {
    auto saved = saveRejected(serverCertificate, thumbprint);
    return refusal(why, saved ? "saved to " + *saved : "could not be saved: " + saved.error().message());
  };

  // What is not a certificate of a sane size is never written to disk: a
  // hostile endpoint would fill the folder at every start.
  if (serverCertificate.size() > kMaxCertificateSize) {
    return refusal("is " + std::to_string(serverCertificate.size()) + " bytes long, more than the " +
                       std::to_string(kMaxCertificateSize) + " a certificate may have",
                   "is not saved");
  }
  const auto* p = serverCertificate.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(serverCertificate.size())));
  ERR_clear_error();
  // d2i_X509 moves p past what it parsed, so p must reach the end: a 1000-byte certificate
  // followed by 4 more bytes stops at 1000 and is refused.
  if (!cert || p != serverCertificate.data() + serverCertificate.size()) {
    return refusal("is not a valid DER certificate", "is not saved");
  }

  bool trusted = false;
  // A trusted folder that is missing or cannot be opened leaves `trusted` false, so the
  // certificate is refused.
  if (DIR* dir = ::opendir(trustedDir_.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // Sorted so that warnings come in the same order whatever order readdir gives.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string path = trustedDir_ + "/" + name;
      struct stat info {};
      // stat follows links, so a link to a regular file passes this test, unlike in pruneRejected.
      if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      auto data = readRegularFile(path);
      auto certificates = data ? certificatesOfFile(*data) : Result<std::vector<std::vector<uint8_t>>>(data.error());
      // One unusable file is skipped with a warning, so it cannot keep the others from matching.
      if (!certificates) {
        log().warnf("Skipping %s in the trust list: %s", path.c_str(), certificates.error().message().c_str());
        continue;
      }
      for (const auto& der : *certificates) {
        // The search goes on after a match, so unusable files later in the order are still logged.
        if (der == serverCertificate) trusted = true;
      }
    }
  }
  if (!trusted) return refuse("is not trusted");

  time_t notBefore = 0;
  time_t notAfter = 0;
  time_t at = std::chrono::system_clock::to_time_t(now);
  if (!toTimeT(X509_get0_notBefore(cert.get()), notBefore) || !toTimeT(X509_get0_notAfter(cert.get()), notAfter)) {
    return refuse("has an unreadable validity period");
  }
  // Both ends are inclusive: a certificate is still accepted in the very second of notAfter.
  if (at < notBefore || at > notAfter) {
    return refuse("is trusted but not valid now (valid from " + formatTime(X509_get0_notBefore(cert.get())) + " to " +
                  formatTime(X509_get0_notAfter(cert.get())) + ")");
  }
  return Error();
}

}  // namespace velmora
