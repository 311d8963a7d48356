// Stopping the real binary: SIGINT and SIGTERM are honoured at any moment,
// also while the start-up hangs, within a second; the OPC UA session open by
// then is closed first, as the simulator sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "gateway_process.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "opcua_sim.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velmora::testing::OpcuaSim;
using namespace std::chrono_literals;

// The stop must end the process within 1 s; the rest is slack for a loaded machine.
constexpr auto kStopBound = 2s;
constexpr const char* kShutdownLine = "Recieved terminate, graceful shutdowninterrupt";

// A loopback port that takes TCP connections and never says a word: a peer
// whose connect hangs (the kernel completes the handshake; nobody answers).
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("silent listener: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sessions the simulator created that it has not seen closed by their client.
std::set<std::string> openSessions(const OpcuaSim& sim, size_t* created = nullptr) {
  std::set<std::string> open;
  size_t made = 0;
  for (const auto& e : sim.logEntries()) {
    if (e.value("service", "") != "Session") continue;
    const std::string event = e.value("event", "");
    if (event == "created") {
      open.insert(e.value("session", ""));
      ++made;
    } else if (event == "closed" && e.value("reason", "") == "CloseSession") {
      open.erase(e.value("session", ""));
    }
  }
  if (created) *created = made;
  return open;
}

// Sends `sig` and waits for the end: the exit status and how long it took.
std::pair<std::optional<int>, std::chrono::milliseconds> stopWith(GatewayProcess& gateway, int sig) {
  const auto sent = std::chrono::steady_clock::now();
  gateway.signal(sig);
  auto status = gateway.wait(30s);
  return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)};
}

const char* kValueBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - {title: Level, datatype: Float, nodeId: "ns=2;s=Values.Double"}
)";

// A stop while the MQTT connect hangs (up to 30 s): the session opened just
// before is closed and the process ends as the signal's default action would.
TEST(GatewayStopTest, AStopDuringStartUpClosesTheSessionAndEndsBySignal) {
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    sim.clearLog();
    SilentListener broker;
    GatewayProcess gateway;
    gateway.setPeers(broker.address(), sim.port());
    gateway.start();
    ASSERT_TRUE(gateway.waitForStderr("OPCUA connected", 120s)) << gateway.stderrText();
    std::this_thread::sleep_for(1s);  // well inside the MQTT connect
    ASSERT_TRUE(gateway.running()) << gateway.stderrText();
    ASSERT_EQ(openSessions(sim).size(), 1u) << "the gateway holds its session";

    auto [status, took] = stopWith(gateway, sig);
    ASSERT_TRUE(status.has_value()) << "the stop was held back";
    EXPECT_EQ(*status, 128 + sig) << gateway.stderrText();
    EXPECT_LT(took, kStopBound);
    EXPECT_THAT(gateway.stderrText(), Not(HasSubstr(kShutdownLine)));
    EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("MQTT client connected")));
    size_t created = 0;
    EXPECT_TRUE(sim.waitForLog([&](const auto&) { return openSessions(sim, &created).empty(); }, 10s))
        << "the session was left open";
    EXPECT_EQ(created, 1u);
  }
}

// A stop before any session exists: the OPC UA server takes the connection
// and never answers, so the connect would wait for its 10 s time-out.
TEST(GatewayStopTest, AStopWhileTheOpcuaConnectHangsEndsBySignalAtOnce) {
  SilentListener opcua;
  SilentListener broker;
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    GatewayProcess gateway;
    gateway.setPeers(broker.address(), opcua.port());
    gateway.start();
    ASSERT_TRUE(gateway.waitForStderr("Starting Velmora Feeding Interface", 120s)) << gateway.stderrText();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(gateway.running()) << gateway.stderrText();

    auto [status, took] = stopWith(gateway, sig);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + sig) << gateway.stderrText();
    EXPECT_LT(took, kStopBound);
    EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("level=panic"))) << "no connect error for a stop";
  }
}

// Once running, SIGINT keeps its shutdown line and status 0; SIGTERM ends the
// process by the signal, without the line. Both close the session first.
TEST(GatewayStopTest, AStopWhileRunningClosesTheSession) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  struct Case {
    int sig;
    int status;
    bool shutdownLine;
  };
  for (const Case& c : {Case{SIGINT, 0, true}, Case{SIGTERM, 128 + SIGTERM, false}}) {
    SCOPED_TRACE(strsignal(c.sig));
    sim.clearLog();
    GatewayProcess gateway;
    MqttSubscriber subscriber(broker.plainPort(), gateway.workDir().parent_path() / "mqtt.txt");
    gateway.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", kValueBindings);
    gateway.setPeers(broker.plainAddress(), sim.port());
    gateway.start();
    // The second value message comes a second after the activities started.
    ASSERT_EQ(subscriber.waitForCount("e2e/values", 2, 120s).size(), 2u) << gateway.stderrText();
    ASSERT_EQ(openSessions(sim).size(), 1u);

    auto [status, took] = stopWith(gateway, c.sig);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << gateway.stderrText();
    EXPECT_LT(took, kStopBound);
    EXPECT_EQ(gateway.stderrText().find(kShutdownLine) != std::string::npos, c.shutdownLine) << gateway.stderrText();
    EXPECT_TRUE(sim.waitForLog([&](const auto&) { return openSessions(sim).empty(); }, 10s))
        << "the session was left open";
  }
}

// A lost server with nothing else reading: the keep-alive (every 25 s) finds
// it, and the process ends with status 1, its fatal line the last one.
TEST(GatewayStopTest, ALostServerEndsTheRunningProcessThroughTheKeepAlive) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  GatewayProcess gateway;
  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", R"(publishingValues: []
publishingStatus:
  topic: e2e/status
  interval_s: 0
subscribingStatus: []
discovery:
  enabled: false
)");
  gateway.setPeers(broker.plainAddress(), sim.port());
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("MQTT client connected", 120s)) << gateway.stderrText();
  std::this_thread::sleep_for(2s);  // running: the final wait has begun
  ASSERT_TRUE(gateway.running()) << gateway.stderrText();
  ::kill(sim.pid(), SIGKILL);

  auto status = gateway.wait(60s);
  ASSERT_TRUE(status.has_value()) << gateway.stderrText();
  EXPECT_EQ(*status, 1) << gateway.stderrText();
  std::string log = gateway.stderrText();
  while (!log.empty() && log.back() == '\n') log.pop_back();
  const std::string last = log.substr(log.rfind('\n') + 1);
  EXPECT_THAT(last, HasSubstr("level=fatal msg=")) << log;
  EXPECT_THAT(log, Not(HasSubstr("NodeID unreachable")));
  EXPECT_THAT(log, Not(HasSubstr(kShutdownLine)));
}

}  // namespace
}  // namespace velmora::testing
