// How the connection settings and the CA file "mqtt.crt" decide the broker
// address and its TLS set-up. That the set-up really holds is shown against
// a broker in mqtt_client_test.cpp.
#include "broker/broker_options.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/mosquitto_broker.h"
#include "utils/logger/log_capture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

enum class CaFile { Missing, Valid, NoCertificates, Damaged, Unreadable, NamedPipe };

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
      case CaFile::Damaged: {  // a good certificate, then one the TLS library cannot read
        const auto error = testing::MosquittoBroker::makeCa(path, dir_ / "ca.key", "Options Test CA");
        ASSERT_TRUE(error.empty()) << error;
        std::ofstream(path, std::ios::app)
            << "-----BEGIN CERTIFICATE-----\nno*base64*here\n-----END CERTIFICATE-----\n";
        break;
      }
      case CaFile::Unreadable: fs::create_directory(path); break;                 // exists, but cannot be read
      case CaFile::NamedPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;  // opening it would block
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
      {"TLS on, CA file a named pipe: refused, not waited on", true, CaFile::NamedPipe, "ssl://", false,
       logger::Level::Error, "failed to read certificate from " + (dir_ / "mqtt.crt").string() + ": open"},
      {"TLS on, CA file with a damaged certificate", true, CaFile::Damaged, "ssl://", false, logger::Level::Error,
       "failed to read certificate from " + (dir_ / "mqtt.crt").string() + ": error:"},
  };
  // Nothing is written to the temporary directory (or anywhere): a process
  // that ends without clean-up leaves nothing behind.
  const fs::path tmp = dir_ / "tmp";
  fs::create_directory(tmp);
  std::optional<std::string> savedTmp;
  if (const char* previous = std::getenv("TMPDIR")) savedTmp = previous;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    placeCaFile(c.caFile);
    GlobalConfig config;
    config.mqttBroker = "broker.example:8883";
    config.mqttTlsEnabled = c.tlsEnabled;
    logger::LogCapture capture;

    const BrokerOptions options = configureBrokerOptions(config, dir_.string());

    EXPECT_EQ(options.serverUri, c.scheme + "broker.example:8883");
    EXPECT_EQ(options.tls, c.tlsEnabled);
    bool logged = false;
    for (const auto& m : capture.messages(c.level)) logged = logged || m.find(c.line) != std::string::npos;
    EXPECT_TRUE(logged) << c.line;
    EXPECT_EQ(options.address, "broker.example:8883");
    if (c.trustsCaFile) {
      // mqtt.crt itself and the system's directory of roots, both read by the TLS library.
      EXPECT_EQ(options.caFile, (dir_ / "mqtt.crt").string());
      const char* rootsDir = std::getenv(X509_get_default_cert_dir_env());
      EXPECT_EQ(options.caDirectory, rootsDir != nullptr && *rootsDir != '\0' ? rootsDir : X509_get_default_cert_dir());
    } else {
      // Nothing given: the TLS library's defaults, the system's roots (or no TLS at all).
      EXPECT_EQ(options.caFile, "");
      EXPECT_EQ(options.caDirectory, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  }
  if (savedTmp) {
    ::setenv("TMPDIR", savedTmp->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace velmora
