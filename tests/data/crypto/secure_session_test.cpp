// The stack's Basic256Sha256 channel and session against the node-opcua
// simulator: user-name login over SignAndEncrypt, reads and writes, refused
// logins, and token renewal under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "crypto_test_files.h"
#include "data/crypto/generate_cert.h"
#include "data/crypto/key_pair.h"
#include "opcua/client.h"
#include "support/opcua_sim.h"

namespace velmora {
namespace {

using testing::TempDir;

constexpr const char* kUser = "operator";
constexpr const char* kPassword = "feed-the-fish-42";

// One client identity for the whole suite (key generation is slow).
const ClientKeyPair& clientIdentity() {
  static TempDir dir;
  static const ClientKeyPair pair = [] {
    EXPECT_FALSE(generateCert(applicationUri(), 2048, dir / "cert.pem", dir / "key.pem"));
    auto loaded = loadX509KeyPair(dir / "cert.pem", dir / "key.pem");
    EXPECT_TRUE(loaded.ok()) << loaded.error().message();
    return *loaded;
  }();
  return pair;
}

opcua::ClientConfig secureConfig(const std::string& url, opcua::MessageSecurityMode mode, const std::string& password) {
  auto endpoints = opcua::getEndpoints(url);
  EXPECT_TRUE(endpoints.ok()) << endpoints.error().message();
  opcua::ClientConfig config;
  config.endpointUrl = url;
  config.securityPolicyUri = opcua::kSecurityPolicyBasic256Sha256Uri;
  config.securityMode = mode;
  config.clientCertificate = clientIdentity().certificateDer;
  config.clientPrivateKeyPem = clientIdentity().privateKeyPem;
  config.autoReconnect = false;
  config.identity.kind = opcua::Identity::Kind::UserName;
  config.identity.userName = kUser;
  config.identity.password = password;
  for (const auto& e : *endpoints) {
    if (e.securityPolicyUri != opcua::kSecurityPolicyBasic256Sha256Uri || e.securityMode != mode) continue;
    config.serverCertificate = e.serverCertificate;
    for (const auto& token : e.userIdentityTokens) {
      if (token.tokenType == opcua::UserTokenType::UserName) {
        config.identity.policyId = token.policyId;
        config.identity.tokenSecurityPolicyUri = token.securityPolicyUri;
        break;
      }
    }
  }
  EXPECT_FALSE(config.serverCertificate.empty()) << "no Basic256Sha256 endpoint in that mode";
  return config;
}

opcua::NodeId valueNode(const std::string& name) { return opcua::NodeId::fromString(2, "Values." + name); }

std::vector<opcua::ReadValueId> readItems(const std::vector<opcua::NodeId>& nodes) {
  std::vector<opcua::ReadValueId> items(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) items[i].nodeId = nodes[i];
  return items;
}

class SecureSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::OpcuaSimOptions options;
    options.secure = true;
    options.noneEndpoint = true;  // discovery goes over the unsecured endpoint
    options.allowAnonymous = false;
    options.users = {{kUser, kPassword}};
    options.tokenLifetimeMs = 4000;  // short: the tests run across several renewals
    sim_ = new testing::OpcuaSim(options);
    ASSERT_TRUE(sim_->start()) << sim_->lastError();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    if (sim_ == nullptr || !sim_->running()) GTEST_SKIP() << "simulator did not start";
  }
  static inline testing::OpcuaSim* sim_ = nullptr;
};

TEST_F(SecureSessionTest, SignAndEncryptSessionReadsAndWrites) {
  for (auto mode : {opcua::MessageSecurityMode::SignAndEncrypt, opcua::MessageSecurityMode::Sign}) {
    SCOPED_TRACE(std::string(opcua::messageSecurityModeName(mode)));
    opcua::Client client(secureConfig(sim_->endpointUrl(), mode, kPassword));
    opcua::Error error = client.connect();
    ASSERT_FALSE(error) << error.message() << "\n" << sim_->stderrTail();

    int32_t written = mode == opcua::MessageSecurityMode::Sign ? 4711 : -98765;
    opcua::WriteValue item;
    item.nodeId = valueNode("Int32");
    item.value.hasValue = true;
    item.value.value = opcua::Variant::scalar(written);
    auto statuses = client.write({item});
    ASSERT_TRUE(statuses.ok()) << statuses.error().message();
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_TRUE((*statuses)[0].isGood()) << std::hex << (*statuses)[0].code;

    auto values = client.read(readItems({valueNode("Int32"), valueNode("String")}), opcua::TimestampsToReturn::Both);
    ASSERT_TRUE(values.ok()) << values.error().message();
    ASSERT_EQ(values->size(), 2u);
    ASSERT_NE((*values)[0].value.get<int32_t>(), nullptr);
    EXPECT_EQ(*(*values)[0].value.get<int32_t>(), written);
    EXPECT_NE((*values)[1].value.get<std::string>(), nullptr);
    EXPECT_FALSE(client.namespaceArray().empty());
    client.close();
  }
}

TEST_F(SecureSessionTest, WrongPasswordIsRefusedWithoutShowingIt) {
  const std::string wrong = "not-the-password-8812";
  opcua::Client client(secureConfig(sim_->endpointUrl(), opcua::MessageSecurityMode::SignAndEncrypt, wrong));
  opcua::Error error = client.connect();
  ASSERT_TRUE(error);
  EXPECT_NE(error.message().find("Status"), std::string::npos) << error.message();
  EXPECT_EQ(error.message().find(wrong), std::string::npos);
  EXPECT_FALSE(client.connected());
}

TEST_F(SecureSessionTest, UserNameWithoutTokenPolicyIdTakesThePolicyOfTheSessionsEndpoint) {
  auto config = secureConfig(sim_->endpointUrl(), opcua::MessageSecurityMode::SignAndEncrypt, kPassword);
  config.identity.policyId.clear();
  config.identity.tokenSecurityPolicyUri.clear();
  opcua::Client client(config);
  // The simulator, like standard-strict servers, refuses a token whose
  // policy ID names none of the endpoint's: the client takes the user-name
  // policy of the endpoint that CreateSession announces.
  opcua::Error error = client.connect();
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(client.read(readItems({valueNode("Int32")}), opcua::TimestampsToReturn::Neither).ok());
}

TEST_F(SecureSessionTest, TokenRenewalLosesNoRequests) {
  opcua::Client client(secureConfig(sim_->endpointUrl(), opcua::MessageSecurityMode::SignAndEncrypt, kPassword));
  ASSERT_FALSE(client.connect());

  // Three threads read for more than three token lifetimes (4 s each).
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  std::string firstError;
  std::mutex errorMutex;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(14);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        auto values =
            client.read(readItems({valueNode("Double"), opcua::NodeId(0, 2258)}), opcua::TimestampsToReturn::Neither);
        if (values.ok() && values->size() == 2 && (*values)[1].status.isGood()) {
          ++good;
        } else {
          ++bad;
          std::lock_guard lock(errorMutex);
          if (firstError.empty()) firstError = values.ok() ? "short or bad result" : values.error().message();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0) << firstError;
  EXPECT_GT(good.load(), 30);
  EXPECT_TRUE(client.connected());
}

}  // namespace
}  // namespace velmora
