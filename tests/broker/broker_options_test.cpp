// How the connection settings and the CA file "mqtt.crt" decide the broker
// address and its TLS set-up. That the set-up really holds is shown against
// a broker in mqtt_client_test.cpp.
#include "broker/broker_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/x509.h>

#include "support/mosquitto_broker.h"
#include "utils/logger/log_capture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class CaFile { Missing, Valid, NoCertificates, Unreadable };

class BrokerOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-broker-options-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void placeCaFile(CaFile kind) {
    const fs::path path = dir_ / "mqtt.crt";
    fs::remove_all(path);
    switch (kind) {
      case CaFile::Missing: break;
      case CaFile::Valid: {
        const auto error = testing::MosquittoBroker::makeCa(path, dir_ / "ca.key", "Options Test CA");
        ASSERT_TRUE(error.empty()) << error;
        break;
      }
      case CaFile::NoCertificates: std::ofstream(path) << "not a certificate\n"; break;
      case CaFile::Unreadable: fs::create_directory(path); break;  // exists, but cannot be read
    }
  }

  fs::path dir_;
};

TEST_F(BrokerOptionsTest, TlsSetUpFollowsSettingAndCaFile) {
  struct Case {
    const char* name;
    bool tlsEnabled;
    CaFile caFile;
    std::string scheme;
    bool trustsCaFile;
    logger::Level level;
    std::string line;
  };
  const Case cases[] = {
      {"TLS off, no CA file", false, CaFile::Missing, "mqtt://", false, logger::Level::Info,
       "Certificate file not found, connecting without TLS"},
      {"TLS off, CA file present", false, CaFile::Valid, "mqtt://", false, logger::Level::Info,
       "Certificate file not found, connecting without TLS"},
      {"TLS on, CA file present", true, CaFile::Valid, "ssl://", true, logger::Level::Info,
       "TLS enabled for MQTT broker"},
      {"TLS on, no CA file: still TLS with the system's roots", true, CaFile::Missing, "ssl://", false,
       logger::Level::Info, "connecting with TLS and the system's trusted roots"},
      {"TLS on, CA file without certificates", true, CaFile::NoCertificates, "ssl://", false, logger::Level::Warning,
       "No certificates appended from " + (dir_ / "mqtt.crt").string()},
      {"TLS on, CA file unreadable", true, CaFile::Unreadable, "ssl://", false, logger::Level::Error,
       "failed to read certificate from " + (dir_ / "mqtt.crt").string() + ": read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    placeCaFile(c.caFile);
    GlobalConfig config;
    config.MqttBroker = "broker.example:8883";
    config.MqttTlsEnabled = c.tlsEnabled;
    logger::LogCapture capture;

    const BrokerOptions options = configureBrokerOptions(config, dir_.string());

    EXPECT_EQ(options.serverUri, c.scheme + "broker.example:8883");
    EXPECT_EQ(options.tls, c.tlsEnabled);
    bool logged = false;
    for (const auto& m : capture.messages(c.level)) logged = logged || m.find(c.line) != std::string::npos;
    EXPECT_TRUE(logged) << c.line;
    if (c.tlsEnabled) {
      const auto& ssl = options.connect.get_ssl_options();
      EXPECT_TRUE(ssl.get_enable_server_cert_auth());
      EXPECT_TRUE(ssl.get_verify());  // host name of the broker address
      if (c.trustsCaFile) {
        // The system's roots first, then the certificates of mqtt.crt.
        ASSERT_TRUE(options.trustBundle);
        EXPECT_EQ(ssl.get_trust_store(), options.trustBundle->path());
        const std::string bundle = readText(options.trustBundle->path());
        EXPECT_TRUE(bundle.starts_with(readText(X509_get_default_cert_file())));
        EXPECT_TRUE(bundle.ends_with(readText(dir_ / "mqtt.crt")));
      } else {
        // Nothing given: the TLS library's defaults, the system's roots.
        EXPECT_EQ(ssl.get_trust_store(), "");
        EXPECT_FALSE(options.trustBundle);
      }
    } else {
      EXPECT_FALSE(options.connect.get_ssl_options().get_enable_server_cert_auth() && options.trustBundle);
    }
  }
}

}  // namespace
}  // namespace velmora
