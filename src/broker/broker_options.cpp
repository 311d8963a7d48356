#include "broker/broker_options.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "utils/file_read.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

// The certificates in `pem` that OpenSSL can read, written again as PEM.
std::string readablePemCertificates(const std::string& pem) {
  std::string out;
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  BIO* written = BIO_new(BIO_s_mem());
  if (in != nullptr && written != nullptr) {
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      PEM_write_bio_X509(written, certificate);
      X509_free(certificate);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(written, &data);
    if (length > 0) out.assign(data, static_cast<size_t>(length));
  }
  BIO_free(in);
  BIO_free(written);
  ERR_clear_error();
  return out;
}

// The system's directory of trusted roots (files named by subject hash), as
// OpenSSL finds it.
std::string systemRootsDirectory() {
  const char* fromEnvironment = std::getenv(X509_get_default_cert_dir_env());
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return X509_get_default_cert_dir();
}

// Whether the TLS library loads `path` as a file of trusted roots, as it
// will at every connection: every PEM block in it must be readable. The
// reason when not.
Error loadsAsTrustedRoots(const std::string& path) {
  X509_STORE* store = X509_STORE_new();
  const bool loaded = store != nullptr && X509_STORE_load_file(store, path.c_str()) == 1;
  X509_STORE_free(store);
  std::string reason;
  if (!loaded) {
    char text[256] = "unreadable certificate";
    if (const unsigned long code = ERR_peek_last_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  ERR_clear_error();
  return loaded ? Error() : Error(reason);
}

}  // namespace

BrokerOptions configureBrokerOptions(const GlobalConfig& config, const std::string& configDir) {
  BrokerOptions options;
  const std::string caFile = (std::filesystem::path(configDir) / kBrokerCaFileName).string();
  std::error_code ec;
  const bool caFileExists = std::filesystem::exists(caFile, ec);

  options.address = config.mqttBroker;
  if (!config.mqttTlsEnabled) {
    options.serverUri = "mqtt://" + config.mqttBroker;
    log().infof("Certificate file not found, connecting without TLS");
    return options;
  }

  // TLS: the broker's chain must lead to a trusted root and its certificate
  // must name the host of the broker address. The system's roots are always
  // trusted (the TLS library's defaults when no roots are given), so a
  // missing or unusable CA file never means plain text.
  options.serverUri = "ssl://" + config.mqttBroker;
  options.tls = true;
  const auto finish = [&] { return std::move(options); };

  if (!caFileExists) {
    log().infof("Certificate file %s not found, connecting with TLS and the system's trusted roots", caFile.c_str());
    return finish();
  }
  auto pem = readRegularFile(caFile);
  if (!pem) {
    log().errorf("failed to read certificate from %s: %s", caFile.c_str(), pem.error().message().c_str());
    return finish();
  }
  if (readablePemCertificates(pem.value()).empty()) {
    log().warnf("No certificates appended from %s", caFile.c_str());
  } else if (Error unusable = loadsAsTrustedRoots(caFile)) {
    // The TLS library would refuse the whole file at every connection.
    log().errorf("failed to read certificate from %s: %s", caFile.c_str(), unusable.message().c_str());
  } else {
    // The TLS library reads both at every connection, so a re-connection
    // sees the file as it is then; nothing is copied anywhere.
    options.caFile = caFile;
    options.caDirectory = systemRootsDirectory();
  }
  log().infof("TLS enabled for MQTT broker");
  return finish();
}

void completeBrokerOptions(BrokerOptions& options, const GlobalConfig& config, int connectTimeoutSeconds) {
  options.clientId = config.mqttClientId;
  if (!config.mqttUsername.empty()) {
    options.userName = config.mqttUsername;
    if (!config.mqttPassword.empty()) options.password = config.mqttPassword;
  }
  options.connectTimeoutSeconds = connectTimeoutSeconds;
}

}  // namespace velmora
