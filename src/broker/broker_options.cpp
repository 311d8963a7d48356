#include "broker/broker_options.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>

#include "utils/logger/log.h"

namespace velmora {
namespace {

// The PEM certificates in `pem` that OpenSSL can read.
int countPemCertificates(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  int count = 0;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    X509_free(certificate);
    ++count;
  }
  BIO_free(bio);
  ERR_clear_error();
  return count;
}

// Reads the whole file; an error names the reason.
Result<std::string> readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Error(std::string("open ") + path + ": " + std::strerror(errno));
  std::string content;
  char buffer[8192];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) return Error(std::string("read ") + path + ": " + std::strerror(readErrno));
  return content;
}

}  // namespace

std::string systemCertificateDirectory() {
  const char* fromEnvironment = std::getenv(X509_get_default_cert_dir_env());
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return X509_get_default_cert_dir();
}

BrokerOptions configureBrokerOptions(const GlobalConfig& config, const std::string& configDir) {
  BrokerOptions options;
  const std::string caFile = (std::filesystem::path(configDir) / kBrokerCaFileName).string();
  std::error_code ec;
  const bool caFileExists = std::filesystem::exists(caFile, ec);

  if (!config.MqttTlsEnabled) {
    options.serverUri = "mqtt://" + config.MqttBroker;
    Log().Infof("Certificate file not found, connecting without TLS");
    return options;
  }

  // TLS: the broker's chain must lead to a trusted root and its certificate
  // must name the host of the broker address. The system's roots are always
  // trusted, so a missing or unusable CA file never means plain text.
  options.serverUri = "ssl://" + config.MqttBroker;
  options.tls = true;
  mqtt::ssl_options ssl;
  ssl.set_enable_server_cert_auth(true);
  ssl.set_verify(true);
  ssl.ca_path(systemCertificateDirectory());

  if (!caFileExists) {
    Log().Infof("Certificate file %s not found, connecting with TLS and the system's trusted roots",
                caFile.c_str());
    options.connect.set_ssl(std::move(ssl));
    return options;
  }
  auto pem = readFile(caFile);
  if (!pem) {
    Log().Errorf("failed to read certificate from %s: %s", caFile.c_str(), pem.error().message().c_str());
    options.connect.set_ssl(std::move(ssl));
    return options;
  }
  if (countPemCertificates(pem.value()) == 0) {
    Log().Warnf("No certificates appended from %s", caFile.c_str());
  } else {
    ssl.set_trust_store(caFile);
  }
  options.connect.set_ssl(std::move(ssl));
  Log().Infof("TLS enabled for MQTT broker");
  return options;
}

void completeBrokerOptions(BrokerOptions& options, const GlobalConfig& config, int connectTimeoutSeconds) {
  auto& connect = options.connect;
  if (!config.MqttUsername.empty()) {
    connect.set_user_name(config.MqttUsername);
    if (!config.MqttPassword.empty()) connect.set_password(config.MqttPassword);
  }
  connect.set_mqtt_version(MQTTVERSION_DEFAULT);  // 3.1.1, falling back to 3.1
  connect.set_clean_session(true);
  connect.set_keep_alive_interval(60);
  connect.set_connect_timeout(connectTimeoutSeconds);
  connect.set_automatic_reconnect(1, 600);
}

}  // namespace velmora
