#include "data/crypto/generate_cert.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "data/crypto/certificate_builder.h"
#include "data/opcua/client_description.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Writes all of `data`; false with errno set on failure.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void writeCertificate(const std::string& certFile, const std::vector<uint8_t>& der) {
  int fd = ::open(certFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Take errno before Log() runs: its first use may touch errno (terminal checks).
    std::string reason = errnoText(errno);
    Log().Fatalf("failed to open %s for writing: %s", certFile.c_str(), reason.c_str());
  }
  if (!writeAll(fd, EncodePem(PemBlock{"CERTIFICATE", der}))) {
    std::string reason = errnoText(errno);
    Log().Fatalf("failed to write data to %s: %s", certFile.c_str(), reason.c_str());
  }
  if (::close(fd) != 0) {
    std::string reason = errnoText(errno);
    Log().Fatalf("error closing %s: %s", certFile.c_str(), reason.c_str());
  }
  Log().Infof("wrote %s\n", certFile.c_str());
}

void writeKey(const std::string& keyFile, EVP_PKEY* key) {
  int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A key file that existed already keeps its owner but never wider rights:
  // the private key must not become readable by others.
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    fd = -1;
  }
  if (fd < 0) {
    std::string reason = errnoText(errno);
    Log().Infof("failed to open %s for writing: %s", keyFile.c_str(), reason.c_str());
    return;
  }
  PemBlock block = pemBlockForKey(key);
  if (block.Type.empty()) Log().Fatalf("failed to write data to %s: %s", keyFile.c_str(), "not an RSA key");
  std::string pem = EncodePem(block);
  WipePemBlock(block);
  bool written = writeAll(fd, pem);
  int error = errno;
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!written) Log().Fatalf("failed to write data to %s: %s", keyFile.c_str(), errnoText(error).c_str());
  if (::close(fd) != 0) {
    std::string reason = errnoText(errno);
    Log().Fatalf("error closing %s: %s", keyFile.c_str(), reason.c_str());
  }
  Log().Infof("wrote %s\n", keyFile.c_str());
}

}  // namespace

const std::string& ApplicationURI() {
  static const std::string uri = kClientApplicationUri;
  return uri;
}

PemBlock pemBlockForKey(EVP_PKEY* priv) {
  if (priv == nullptr || EVP_PKEY_get_base_id(priv) != EVP_PKEY_RSA) return {};
  // For an RSA key the traditional encoding is PKCS #1 RSAPrivateKey.
  int length = i2d_PrivateKey(priv, nullptr);
  if (length <= 0) return {};
  PemBlock block{"RSA PRIVATE KEY", std::vector<uint8_t>(static_cast<size_t>(length))};
  unsigned char* out = block.Bytes.data();
  i2d_PrivateKey(priv, &out);
  return block;
}

void generate_cert(const std::string& host, int rsaBits, const std::string& certFile, const std::string& keyFile) {
  const int bits = rsaBits == 0 ? 2048 : rsaBits;
  const std::string certPath = certFile.empty() ? "cert.pem" : certFile;
  const std::string keyPath = keyFile.empty() ? "key.pem" : keyFile;

  auto key = crypto::GenerateRsaKey(bits);
  if (!key) Log().Fatalf("failed to generate private key: %s", key.error().message().c_str());

  crypto::CertificateTemplate tmpl;
  tmpl.NotBefore = std::chrono::system_clock::now();
  tmpl.NotAfter = tmpl.NotBefore + crypto::kCertificateValidity;

  auto serial = crypto::RandomSerialNumber();
  if (!serial) Log().Fatalf("failed to generate serial number: %s", serial.error().message().c_str());
  tmpl.SerialNumber = *serial;
  tmpl.Names = crypto::NamesForHosts(host);

  auto der = crypto::CreateCertificate(tmpl, key->get());
  if (!der) Log().Fatalf("Failed to create certificate: %s", der.error().message().c_str());

  writeCertificate(certPath, *der);
  writeKey(keyPath, key->get());
}

}  // namespace velmora
