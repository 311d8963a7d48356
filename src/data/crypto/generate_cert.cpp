#include "data/crypto/generate_cert.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "data/crypto/certificate_builder.h"
#include "data/opcua/client_description.h"
#include "utils/file_write.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

// "<what> <file>: <reason>", the start-up's fatal line.
Error fileError(const char* what, const std::string& file, const std::string& reason) {
  return Error(std::string(what) + " " + file + ": " + reason);
}

// The start-up's fatal line for a failed write: "failed to open <file> for
// writing: <reason>" or "failed to write data to <file>: <reason>".
Error writeError(const std::string& file, const WriteFailure& failure) {
  if (failure.step == WriteFailure::Step::Open) {
    return fileError("failed to open", file + " for writing", errnoText(failure.code));
  }
  return fileError("failed to write data to", file, errnoText(failure.code));
}

// Both files are replaced whole (a sibling written, then renamed over the
// old one), so a crash in between leaves the old file or the new one.
Error writeCertificate(const std::string& certFile, const std::vector<uint8_t>& der) {
  if (auto failure = replaceFile(certFile, encodePem(PemBlock{"CERTIFICATE", der}), 0666)) {
    return writeError(certFile, *failure);
  }
  log().infof("wrote %s\n", certFile.c_str());
  return Error();
}

Error writeKey(const std::string& keyFile, EVP_PKEY* key) {
  PemBlock block = pemBlockForKey(key);
  if (block.type.empty()) return fileError("failed to write data to", keyFile, "not an RSA key");
  std::string pem = encodePem(block);
  wipePemBlock(block);
  // A key file that existed already never keeps wider rights: the private
  // key must not become readable by others.
  auto failure = replaceFile(keyFile, pem, 0600, FileModeRule::Exact);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (failure && failure->step == WriteFailure::Step::Open) {
    std::string reason = errnoText(failure->code);
    log().infof("failed to open %s for writing: %s", keyFile.c_str(), reason.c_str());
    return Error();
  }
  if (failure) return writeError(keyFile, *failure);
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
