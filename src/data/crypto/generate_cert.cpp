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

// "<what> <file>: <reason>", the start-up's fatal line.
Error fileError(const char* what, const std::string& file, const std::string& reason) {
  return Error(std::string(what) + " " + file + ": " + reason);
}

Error writeCertificate(const std::string& certFile, const std::vector<uint8_t>& der) {
  int fd = ::open(certFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fileError("failed to open", certFile + " for writing", errnoText(errno));
  }
  if (!writeAll(fd, encodePem(PemBlock{"CERTIFICATE", der}))) {
    Error failed = fileError("failed to write data to", certFile, errnoText(errno));
    ::close(fd);
    return failed;
  }
  if (::close(fd) != 0) return fileError("error closing", certFile, errnoText(errno));
  log().infof("wrote %s\n", certFile.c_str());
  return Error();
}

Error writeKey(const std::string& keyFile, EVP_PKEY* key) {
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
    log().infof("failed to open %s for writing: %s", keyFile.c_str(), reason.c_str());
    return Error();
  }
  PemBlock block = pemBlockForKey(key);
  if (block.type.empty()) {
    ::close(fd);
    return fileError("failed to write data to", keyFile, "not an RSA key");
  }
  std::string pem = encodePem(block);
  wipePemBlock(block);
  bool written = writeAll(fd, pem);
  int error = errno;
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!written) {
    ::close(fd);
    return fileError("failed to write data to", keyFile, errnoText(error));
  }
  if (::close(fd) != 0) return fileError("error closing", keyFile, errnoText(errno));
  log().infof("wrote %s\n", keyFile.c_str());
  return Error();
}

}  // namespace

const std::string& applicationUri() {
  static const std::string uri = kClientApplicationUri;
  return uri;
}

PemBlock pemBlockForKey(EVP_PKEY* priv) {
  if (priv == nullptr || EVP_PKEY_get_base_id(priv) != EVP_PKEY_RSA) return {};
  // For an RSA key the traditional encoding is PKCS #1 RSAPrivateKey.
  int length = i2d_PrivateKey(priv, nullptr);
  if (length <= 0) return {};
  PemBlock block{"RSA PRIVATE KEY", std::vector<uint8_t>(static_cast<size_t>(length))};
  unsigned char* out = block.bytes.data();
  i2d_PrivateKey(priv, &out);
  return block;
}

Error generateCert(const std::string& host, int rsaBits, const std::string& certFile, const std::string& keyFile) {
  const int bits = rsaBits == 0 ? 2048 : rsaBits;
  const std::string certPath = certFile.empty() ? "cert.pem" : certFile;
  const std::string keyPath = keyFile.empty() ? "key.pem" : keyFile;

  auto key = crypto::generateRsaKey(bits);
  if (!key) return Error("failed to generate private key: " + key.error().message(), key.error());

  crypto::CertificateTemplate tmpl;
  tmpl.notBefore = std::chrono::system_clock::now();
  tmpl.notAfter = tmpl.notBefore + crypto::kCertificateValidity;

  auto serial = crypto::randomSerialNumber();
  if (!serial) return Error("failed to generate serial number: " + serial.error().message(), serial.error());
  tmpl.serialNumber = *serial;
  tmpl.names = crypto::namesForHosts(host);

  auto der = crypto::createCertificate(tmpl, key->get());
  if (!der) return Error("Failed to create certificate: " + der.error().message(), der.error());

  if (Error failed = writeCertificate(certPath, *der)) return failed;
  return writeKey(keyPath, key->get());
}

}  // namespace velmora
