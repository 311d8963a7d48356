#include "broker/broker_options.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The system's bundle of trusted roots, as OpenSSL finds it.
std::string systemRootsFile() {
  const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return X509_get_default_cert_file();
}

// A private file holding the system's roots followed by `extraRoots`.
Result<std::shared_ptr<const TrustBundle>> writeTrustBundle(const std::string& extraRoots) {
  std::string content;
  if (auto system = readFile(systemRootsFile())) content = std::move(system.value());
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  content += extraRoots;

  std::string path = (std::filesystem::temp_directory_path() / "velmora-mqtt-roots-XXXXXX").string();
  const int fd = ::mkstemp(path.data());  // mode 0600
  if (fd < 0) return Error(std::string("create ") + path + ": " + std::strerror(errno));
  auto bundle = std::make_shared<const TrustBundle>(path);
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int writeErrno = errno;
      ::close(fd);
      return Error(std::string("write ") + path + ": " + std::strerror(writeErrno));
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error(std::string("close ") + path + ": " + std::strerror(errno));
  return bundle;
}

}  // namespace

TrustBundle::~TrustBundle() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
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
  // trusted (the TLS library's defaults when no roots are given), so a
  // missing or unusable CA file never means plain text.
  options.serverUri = "ssl://" + config.MqttBroker;
  options.tls = true;
  mqtt::ssl_options ssl;
  ssl.set_enable_server_cert_auth(true);
  ssl.set_verify(true);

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
  const std::string certificates = readablePemCertificates(pem.value());
  if (certificates.empty()) {
    Log().Warnf("No certificates appended from %s", caFile.c_str());
  } else if (auto bundle = writeTrustBundle(certificates)) {
    options.trustBundle = bundle.value();
    ssl.set_trust_store(options.trustBundle->path());
  } else {
    // Without a place for the joined pool, the broker's own CA still counts.
    Log().Errorf("failed to join %s with the system's trusted roots: %s", caFile.c_str(),
                 bundle.error().message().c_str());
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
