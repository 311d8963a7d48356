// The secured path of NewOpcuaClient: endpoint selection, the trust list,
// the client certificate and the user-name login, against the simulator.
#include "data/crypto/secured_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "configs/config_paths.h"
#include "configs/global_config.h"
#include "crypto_test_files.h"
#include "data/crypto/endpoint_selection.h"
#include "data/crypto/generate_cert.h"
#include "data/crypto/trust_list.h"
#include "data/opcua/opcua_client.h"
#include "support/opcua_sim.h"
#include "utils/logger/log_capture.h"

namespace velmora {
namespace {

using opcua::MessageSecurityMode;
using testing::readText;
using testing::TempDir;

constexpr const char* kUser = "operator";
constexpr const char* kPassword = "pellets-at-dawn-17";
const std::string kSignAndEncryptLine =
    std::string("*") + opcua::kSecurityPolicyBasic256Sha256Uri + "MessageSecurityModeSignAndEncrypt";

opcua::EndpointDescription endpoint(const std::string& policy, MessageSecurityMode mode, uint8_t level,
                                    const std::string& url) {
  opcua::EndpointDescription e;
  e.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#" + policy;
  e.securityMode = mode;
  e.securityLevel = level;
  e.endpointUrl = url;
  return e;
}

TEST(SelectEndpoint, TakesTheHighestLevelOfTheRightPolicyAndMode) {
  using M = MessageSecurityMode;
  struct Case {
    const char* name;
    std::vector<opcua::EndpointDescription> offered;
    std::string chosen;  // endpointUrl of the expected one; empty: none fits
  } cases[] = {
      {"higher level wins",
       {endpoint("Basic256Sha256", M::SignAndEncrypt, 3, "low"),
        endpoint("Basic256Sha256", M::SignAndEncrypt, 9, "high")},
       "high"},
      {"first of equal levels",
       {endpoint("Basic256Sha256", M::SignAndEncrypt, 5, "first"),
        endpoint("Basic256Sha256", M::SignAndEncrypt, 5, "second")},
       "first"},
      {"mode must match", {endpoint("Basic256Sha256", M::Sign, 9, "sign"), endpoint("None", M::None, 0, "none")}, ""},
      {"policy must match exactly",
       {endpoint("Basic256", M::SignAndEncrypt, 9, "old"),
        endpoint("Aes256_Sha256_RsaPss", M::SignAndEncrypt, 20, "pss"),
        endpoint("Basic256Sha256", M::SignAndEncrypt, 1, "right")},
       "right"},
      {"nothing offered", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = selectEndpoint(c.offered, "Basic256Sha256", M::SignAndEncrypt);
    if (c.chosen.empty()) {
      EXPECT_FALSE(chosen.ok());
    } else {
      ASSERT_TRUE(chosen.ok()) << chosen.error().message();
      EXPECT_EQ(chosen->endpointUrl, c.chosen);
    }
  }
}

// A secured simulator, a configuration directory whose trust list holds its
// certificate, and a working directory for cert.pem and key.pem.
class SecuredSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::OpcuaSimOptions options;
    options.secure = true;
    options.allowAnonymous = false;
    options.users = {{kUser, kPassword}};
    sim_ = new testing::OpcuaSim(options);
    if (!sim_->start()) ADD_FAILURE() << sim_->lastError();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    if (!sim_->running()) GTEST_SKIP() << "simulator did not start";
    std::filesystem::create_directories(config_ / "pki/trusted");
    std::filesystem::copy_file(sim_->serverCertPath(), config_ / "pki/trusted/sim.der");
  }

  SecuredSessionInputs inputs(const std::string& password = kPassword) const {
    SecuredSessionInputs in;
    in.userName = kUser;
    in.password = password;
    in.configDir = config_.path().string();
    in.certFile = work_ / "cert.pem";
    in.keyFile = work_ / "key.pem";
    return in;
  }

  static inline testing::OpcuaSim* sim_ = nullptr;
  TempDir config_;
  TempDir work_;
};

TEST_F(SecuredSessionTest, PreparesTheSignAndEncryptSettingsAndConnects) {
  logger::LogCapture log;
  auto prepared = prepareSecuredSettings(sim_->endpointUrl(), inputs());
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  const SecuredSettings& settings = *prepared;

  EXPECT_EQ(settings.securityPolicyUri, opcua::kSecurityPolicyBasic256Sha256Uri);
  EXPECT_EQ(settings.securityMode, MessageSecurityMode::SignAndEncrypt);
  const std::string serverCertificate = readText(sim_->serverCertPath());
  EXPECT_EQ(settings.serverCertificate, std::vector<uint8_t>(serverCertificate.begin(), serverCertificate.end()));
  EXPECT_EQ(settings.identity.kind, opcua::Identity::Kind::UserName);
  EXPECT_EQ(settings.identity.userName, kUser);
  EXPECT_FALSE(settings.identity.policyId.empty());  // from the endpoint's user-name token policy
  EXPECT_EQ(settings.applicationUri, applicationUri());
  EXPECT_FALSE(settings.clientCertificate.empty());
  EXPECT_EQ(settings.clientPrivateKeyPem, readText(work_ / "key.pem"));

  auto info = log.messages(logger::Level::Info);
  auto at = [&](const std::string& line) { return std::find(info.begin(), info.end(), line) - info.begin(); };
  EXPECT_LT(at(kSignAndEncryptLine), at("wrote " + (work_ / "cert.pem") + "\n"));
  EXPECT_LT(at("wrote " + (work_ / "key.pem") + "\n"),
            at("Loading cert/key from " + (work_ / "cert.pem") + "/" + (work_ / "key.pem")));
  EXPECT_LT(at("Loading cert/key from " + (work_ / "cert.pem") + "/" + (work_ / "key.pem")),
            static_cast<long>(info.size()));
  for (const auto& e : log.entries()) EXPECT_EQ(e.message.find(kPassword), std::string::npos) << e.message;

  opcua::ClientConfig config;
  config.endpointUrl = sim_->endpointUrl();
  config.autoReconnect = false;
  applySecuredSettings(settings, config);
  auto client = std::make_shared<opcua::Client>(config);
  opcua::Error error = client->connect();
  ASSERT_FALSE(error) << error.message() << "\n" << sim_->stderrTail();
  OpcuaClient wrapper(client);
  auto [status, writeError] = wrapper.writeValue("ns=2;s=Values.Double", opcua::Variant::scalar(2.5));
  EXPECT_FALSE(writeError) << writeError.message();
  EXPECT_EQ(status, 0u);
  auto value = wrapper.readValue("ns=2;s=Values.Double");
  ASSERT_TRUE(value.ok()) << value.error().message();
  ASSERT_NE(value->get<double>(), nullptr);
  EXPECT_EQ(*value->get<double>(), 2.5);
  client->close();
}

TEST_F(SecuredSessionTest, UntrustedServerCertificateEndsTheStartAndIsSaved) {
  std::filesystem::remove(config_ / "pki/trusted/sim.der");
  std::string certificate = readText(sim_->serverCertPath());
  std::string thumbprint = certificateThumbprint(std::vector<uint8_t>(certificate.begin(), certificate.end()));

  auto prepared = prepareSecuredSettings(sim_->endpointUrl(), inputs());
  ASSERT_FALSE(prepared.ok());
  EXPECT_THAT(prepared.error().message(),
              ::testing::MatchesRegex(".*server certificate " + thumbprint + " is not trusted.*" +
                                      (config_ / "pki/trusted") + ".*"));
  EXPECT_EQ(readText(config_ / ("pki/rejected/" + thumbprint + ".der")), certificate);
  // Nothing was generated for an untrusted server.
  EXPECT_FALSE(std::filesystem::exists(work_ / "key.pem"));
}

TEST_F(SecuredSessionTest, KeyFileThatCannotBeWrittenLeavesTheSessionWithoutKey) {
  logger::LogCapture log;
  SecuredSessionInputs in = inputs();
  in.keyFile = work_ / "no-such-dir/key.pem";
  auto prepared = prepareSecuredSettings(sim_->endpointUrl(), in);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  const SecuredSettings& settings = *prepared;
  EXPECT_TRUE(settings.clientCertificate.empty());
  EXPECT_TRUE(settings.clientPrivateKeyPem.empty());
  EXPECT_TRUE(log.contains("Failed to load certificate: open " + in.keyFile));

  opcua::ClientConfig config;
  config.endpointUrl = sim_->endpointUrl();
  config.autoReconnect = false;
  applySecuredSettings(settings, config);
  opcua::Client client(config);
  EXPECT_TRUE(client.connect());  // the secured policy needs the key
}

// Through NewOpcuaClient with the start-up's settings, as the start-up runs
// it: the secured set-up succeeds, the connect's error is returned (the
// start-up ends with it at panic level, status 2).
TEST_F(SecuredSessionTest, WrongPasswordFailsTheConnect) {
  const auto formerPaths = defaultConfigPaths();
  const std::filesystem::path formerDir = std::filesystem::current_path();
  ConfigPaths paths;
  paths.configDir = config_.path().string();
  setDefaultConfigPaths(paths);
  std::filesystem::current_path(work_.path());
  GlobalConfig settings;
  settings.opcuaIpAddress = "127.0.0.1";
  settings.opcuaPort = std::to_string(sim_->port());
  settings.opcuaTlsEnabled = true;
  settings.opcuaUsername = kUser;
  settings.opcuaPassword = "wrong-guess-3141";
  auto client = newOpcuaClient(settings);
  std::filesystem::current_path(formerDir);
  setDefaultConfigPaths(formerPaths);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().status(), 0u) << client.error().message();
  EXPECT_TRUE(std::filesystem::exists(work_ / "cert.pem"));  // made in the working directory
}

TEST(SecuredSessionSignOnly, ServerWithoutSignAndEncryptIsRefused) {
  testing::OpcuaSimOptions options;
  options.secure = true;
  options.signOnly = true;
  testing::OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  TempDir config;
  SecuredSessionInputs in;
  in.configDir = config.path().string();
  auto prepared = prepareSecuredSettings(sim.endpointUrl(), in);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message(), "Failed to find suitable endpoint");
}

// A server whose only policy is one of the newer ones: the secured path
// chooses it, logs it like Basic256Sha256, and the user logs in over it.
class SecuredSessionNewerPolicy : public ::testing::TestWithParam<std::string> {};

TEST_P(SecuredSessionNewerPolicy, ChoosesItLogsInReadsAndWrites) {
  const std::string uri = "http://opcfoundation.org/UA/SecurityPolicy#" + GetParam();
  testing::OpcuaSimOptions options;
  options.secure = true;
  options.noneEndpoint = false;
  options.allowAnonymous = false;
  options.users = {{kUser, kPassword}};
  options.extraArgs = {"--policy", GetParam()};
  testing::OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  TempDir config;
  TempDir work;
  std::filesystem::create_directories(config / "pki/trusted");
  std::filesystem::copy_file(sim.serverCertPath(), config / "pki/trusted/sim.der");
  SecuredSessionInputs in;
  in.userName = kUser;
  in.password = kPassword;
  in.configDir = config.path().string();
  in.certFile = work / "cert.pem";
  in.keyFile = work / "key.pem";

  logger::LogCapture log;
  auto prepared = prepareSecuredSettings(sim.endpointUrl(), in);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  const SecuredSettings& settings = *prepared;
  EXPECT_EQ(settings.securityPolicyUri, uri);
  EXPECT_EQ(settings.securityMode, MessageSecurityMode::SignAndEncrypt);
  EXPECT_TRUE(log.contains("*" + uri + "MessageSecurityModeSignAndEncrypt"));
  EXPECT_FALSE(settings.identity.policyId.empty());

  opcua::ClientConfig clientConfig;
  clientConfig.endpointUrl = sim.endpointUrl();
  clientConfig.autoReconnect = false;
  applySecuredSettings(settings, clientConfig);
  auto client = std::make_shared<opcua::Client>(clientConfig);
  opcua::Error error = client->connect();
  ASSERT_FALSE(error) << error.message() << "\n" << sim.stderrTail();
  OpcuaClient wrapper(client);
  auto [status, writeError] = wrapper.writeValue("ns=2;s=Values.Double", opcua::Variant::scalar(-7.25));
  EXPECT_FALSE(writeError) << writeError.message();
  EXPECT_EQ(status, 0u);
  auto value = wrapper.readValue("ns=2;s=Values.Double");
  ASSERT_TRUE(value.ok()) << value.error().message();
  ASSERT_NE(value->get<double>(), nullptr);
  EXPECT_EQ(*value->get<double>(), -7.25);
  client->close();

  // The server saw the session on a channel of that policy, signed and encrypted, with the user's login.
  bool seen = false;
  for (const auto& entry : sim.logEntries()) {
    if (entry.value("event", "") != "activated") continue;
    seen = true;
    EXPECT_EQ(entry.value("securityPolicy", ""), uri);
    EXPECT_EQ(entry.value("securityMode", ""), "SignAndEncrypt");
    EXPECT_EQ(entry.value("userName", ""), kUser);
  }
  EXPECT_TRUE(seen) << sim.stderrTail();
}

INSTANTIATE_TEST_SUITE_P(Policies, SecuredSessionNewerPolicy,
                         ::testing::Values("Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(SecuredSessionNoneOnly, ServerWithoutSecuredEndpointsIsRefused) {
  testing::OpcuaSimOptions options;  // the unsecured endpoint only
  testing::OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  TempDir config;
  SecuredSessionInputs in;
  in.configDir = config.path().string();
  auto prepared = prepareSecuredSettings(sim.endpointUrl(), in);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message(), "Failed to find suitable endpoint");
}

TEST(SecuredSessionNoServer, DiscoveryFailureIsFatal) {
  TempDir config;
  SecuredSessionInputs in;
  in.configDir = config.path().string();
  // Port 1 on loopback: no OPC UA server there.
  auto prepared = prepareSecuredSettings("opc.tcp://127.0.0.1:1", in);
  ASSERT_FALSE(prepared.ok());
  EXPECT_FALSE(prepared.error().message().empty());
}

}  // namespace
}  // namespace velmora
