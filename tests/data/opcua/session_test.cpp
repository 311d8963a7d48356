// NewOpcuaClient: test mode, the connect failure, the keep-alive and the
// simulator's handshakes as the gateway's activities drive them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "data/opcua/status_codes.h"
#include "opcua/status_codes.h"
#include "sim_session.h"
#include "utils/logger/log_capture.h"

namespace velmora::testing {
namespace {

using opcua::Variant;

// A loopback port nobody listens on.
uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(OpcuaEndpointUrlTest, EmptyAddressAndPortFallBackToLocalDefaults) {
  GlobalConfig config;
  config.opcuaIpAddress = "";
  config.opcuaPort = "";
  EXPECT_EQ(opcuaEndpointUrl(config), "opc.tcp://localhost:4840");
  config.opcuaIpAddress = "10.0.0.7";
  config.opcuaPort = "4841";
  EXPECT_EQ(opcuaEndpointUrl(config), "opc.tcp://10.0.0.7:4841");
}

TEST(OpcuaTestModeTest, EveryOperationFailsNotConnected) {
  GlobalConfig config;
  config.testMode = true;
  config.opcuaPort = std::to_string(closedPort());  // nothing is dialled
  logger::LogCapture capture;
  auto made = newOpcuaClient(config);
  ASSERT_TRUE(made.ok()) << made.error().message();
  std::shared_ptr<OpcuaClient> client = *made;
  EXPECT_EQ(client->client(), nullptr);
  EXPECT_TRUE(capture.entries().empty());

  const std::string notConnected = "StatusBadServerNotConnected (0x800D0000)";
  auto values = client->readValues({"ns=1;s=A"});
  ASSERT_FALSE(values.ok());
  EXPECT_NE(values.error().message().find(notConnected), std::string::npos) << values.error().message();
  auto value = client->readValue("nsu=urn:x;s=A");
  ASSERT_FALSE(value.ok());
  EXPECT_NE(value.error().message().find(notConnected), std::string::npos) << value.error().message();
  auto dims = client->readArrayDimensions("ns=1;s=A");
  ASSERT_FALSE(dims.ok());
  EXPECT_NE(dims.error().message().find(notConnected), std::string::npos);
  auto [status, err] = client->writeValue("ns=1;s=A", Variant::scalar<uint16_t>(10));
  EXPECT_EQ(status, kStatusBad);
  EXPECT_NE(err.message().find(notConnected), std::string::npos);

  // Browsing never fails as a whole: the walk logs and returns the bare start node.
  auto node = client->browseNode("ns=1;s=ServerInterfaces", 2);
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(node->browseName, "unknown");
  EXPECT_EQ(node->nodeClass, 1u);
  EXPECT_TRUE(node->children.empty());
  EXPECT_TRUE(capture.contains("Failed to read root node attributes: "));
  EXPECT_TRUE(capture.contains("Failed to browse children of ns=1;s=ServerInterfaces: "));
}

// The start-up ends with this error at panic level, status 2.
TEST(OpcuaSessionFailureTest, ConnectFailureIsReturned) {
  GlobalConfig config;
  config.opcuaIpAddress = "127.0.0.1";
  config.opcuaPort = std::to_string(closedPort());
  auto client = newOpcuaClient(config);
  ASSERT_FALSE(client.ok());
  EXPECT_FALSE(client.error().message().empty());
}

// The keep-alive hands its first failure to its handler, on its own thread,
// and reads no more; the start-up's handler makes it a stop at fatal level.
TEST(OpcuaSessionFailureTest, KeepAliveHandsTheLossOverOnceWhenTheServerStops) {
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Error> losses;
  OpcuaClientOptions options;
  options.keepAlivePeriod = std::chrono::milliseconds(200);
  options.onKeepAliveLost = [&](const Error& lost) {
    std::lock_guard lock(mutex);
    losses.push_back(lost);
    changed.notify_all();
  };
  auto client = newOpcuaClient(simConfig(sim), options);
  ASSERT_TRUE(client.ok()) << client.error().message();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // reads that succeed are not handed over
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(losses.empty());
  }
  kill(sim.pid(), SIGKILL);
  std::unique_lock lock(mutex);
  // A read waits at most 10.25 s for its answer.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return !losses.empty(); }));
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // three more periods
  lock.lock();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_FALSE(losses[0].message().empty());
}

using IdentityTokenTest = SimSessionTest;

// The simulator, like standard-strict servers, takes only an identity token
// whose policy ID names one of the endpoint's user-token policies. The
// gateway's anonymous login leaves the policy ID to the client, which takes
// the anonymous policy of the endpoint that CreateSession announces.
TEST_F(IdentityTokenTest, TheAnonymousTokenNamesThePolicyOfTheEndpoint) {
  struct Case {
    const char* policyId;
    uint32_t status;  // of the connect; 0: connected
  };
  const Case cases[] = {{"", 0}, {"no-such-policy", opcua::status::BadIdentityTokenInvalid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policyId);
    opcua::ClientConfig stack;
    stack.endpointUrl = sim_->endpointUrl();
    stack.autoReconnect = false;
    stack.identity.policyId = c.policyId;
    opcua::Client client(stack);
    opcua::Error error = client.connect();
    EXPECT_EQ(error.status(), c.status) << error.message();
    client.close();
  }
}

using HandshakeTest = SimSessionTest;

// The simulator's answers, as the status export and the command handling see them.
TEST_F(HandshakeTest, ControllerAnswersPerSystemAndCommand) {
  ASSERT_TRUE(sim_->setConfig(R"({"systems": 4, "answerDelayMs": 50,
      "status": {"bySystem": {"2": {"answer": 40}, "3": {"answer": "none"}, "4": {"state": 17}}},
      "command": {"byCommand": {"9": {"answer": 40}}}})"))
      << sim_->lastError();
  struct Case {
    const char* set;
    int16_t system;
    int16_t command;  // SetApiData only
    uint16_t answer;
    int state;  // GetApiData with answer 30 only
  };
  const Case cases[] = {
      {"GetApiData", 1, 0, 30, 1},  {"GetApiData", 2, 0, 40, -1}, {"GetApiData", 3, 0, 10, -1},
      {"GetApiData", 4, 0, 30, 17}, {"SetApiData", 1, 9, 40, -1}, {"SetApiData", 1, 2, 30, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " system " + std::to_string(c.system));
    const std::string base = std::string("ns=1;s=ApiFeeding.") + c.set + ".";
    ASSERT_FALSE(client_->writeValue(base + "requestStatus", Variant::scalar<uint16_t>(0)).second);
    ASSERT_FALSE(client_->writeValue(base + "system", Variant::scalar<int16_t>(c.system)).second);
    if (std::string(c.set) == "SetApiData") {
      ASSERT_FALSE(client_->writeValue(base + "command", Variant::scalar<int16_t>(c.command)).second);
    }
    ASSERT_FALSE(client_->writeValue(base + "requestStatus", Variant::scalar<uint16_t>(10)).second);
    uint16_t seen = 0;
    for (int i = 0; i < 100; ++i) {  // the answer comes after 50 ms; allow 10 s
      auto v = client_->readValue(base + "requestStatus");
      ASSERT_TRUE(v.ok()) << v.error().message();
      seen = *v->get<uint16_t>();
      if (seen != 10) break;
      if (c.answer == 10 && i == 5) break;  // no answer: half a second is proof enough
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(seen, c.answer);
    if (c.state >= 0) {
      auto state = client_->readValue(base + "state");
      ASSERT_TRUE(state.ok());
      EXPECT_EQ(*state->get<int16_t>(), c.state);
    }
  }
  auto dims = client_->readArrayDimensions("ns=1;s=ApiFeeding.GetApiData.systems");
  ASSERT_TRUE(dims.ok());
  EXPECT_EQ(*dims, (std::vector<uint32_t>{4}));
  ASSERT_TRUE(sim_->setConfig("{}"));
}

}  // namespace
}  // namespace velmora::testing
