// The real binary under a stand-in for systemd's notification socket: it says
// READY=1 once the start-up is over, pets the watchdog at half the interval
// systemd asks for, and says STOPPING=1 when it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "mosquitto_broker.h"
#include "opcua_sim.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A datagram socket in the abstract namespace, as systemd's NOTIFY_SOCKET:
// tied to no file system, so the gateway reaches it from its own mount
// namespace.
class NotifySocket {
 public:
  using Clock = std::chrono::steady_clock;
  struct Message {
    std::string text;
    Clock::time_point at;
  };

  NotifySocket() {
    static std::atomic<int> serial{0};
    name_ = "velmora-e2e-notify-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name_.copy(addr.sun_path + 1, name_.size());  // sun_path[0] stays 0: abstract
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      throw std::runtime_error("notify socket: cannot bind");
    }
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The value of NOTIFY_SOCKET.
  std::string address() const { return "@" + name_; }

  // The next message, or nullopt when none comes within `timeout`.
  std::optional<Message> next(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return Message{std::string(buffer, static_cast<size_t>(n)), Clock::now()};
  }

  // Every message that arrives within `span`.
  std::vector<Message> collect(std::chrono::milliseconds span) {
    std::vector<Message> out;
    const auto until = Clock::now() + span;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (auto m = next(left)) out.push_back(*m);
    }
    return out;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

const char* kBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - {title: Level, datatype: Float, nodeId: "ns=2;s=Values.Double"}
)";

// Pets about every second (half of 2 s) through the whole of `span`.
void expectPetsThroughout(NotifySocket& systemd, std::chrono::milliseconds span, const GatewayProcess& gateway) {
  const auto from = NotifySocket::Clock::now();
  const auto pets = systemd.collect(span);
  const auto to = NotifySocket::Clock::now();
  ASSERT_GE(pets.size(), 4u) << gateway.stderrText();
  EXPECT_LE(pets.size(), 7u);
  auto previous = from;
  for (const auto& pet : pets) {
    EXPECT_EQ(pet.text, "WATCHDOG=1");
    EXPECT_LT(pet.at - previous, 1900ms) << "a pet came late";
    previous = pet.at;
  }
  EXPECT_LT(to - previous, 1900ms) << "the pets stopped";
}

// Starts the gateway as systemd would with WatchdogSec=2s and waits for READY=1.
void startUnderSystemd(GatewayProcess& gateway, NotifySocket& systemd) {
  gateway.setEnv("NOTIFY_SOCKET", systemd.address());
  gateway.setEnv("WATCHDOG_USEC", "2000000");  // no WATCHDOG_PID: meant for whoever reads it
  gateway.start();
  // READY=1 first, once the start-up is over: both connections are up.
  auto ready = systemd.next(120s);
  ASSERT_TRUE(ready) << gateway.stderrText();
  EXPECT_EQ(ready->text, "READY=1\nSTATUS=Running");
  EXPECT_THAT(gateway.stderrText(), HasSubstr("MQTT client connected"));
}

TEST(GatewayWatchdogTest, SaysReadyPetsTheWatchdogAtHalfTheIntervalAndSaysStopping) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  velmora::testing::OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  NotifySocket systemd;
  GatewayProcess gateway;
  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", kBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  startUnderSystemd(gateway, systemd);

  // With the session open and the value group reading every second.
  expectPetsThroughout(systemd, 5s, gateway);
  EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("Watchdog:")));

  // SIGINT: STOPPING=1 before the process ends with status 0.
  gateway.signal(SIGINT);
  auto status = gateway.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << gateway.stderrText();
  bool stopping = false;
  while (auto m = systemd.next(500ms)) stopping = stopping || m->text == "STOPPING=1";
  EXPECT_TRUE(stopping);
}

// The controller is gone and the OPC UA client tries to re-connect: there is
// no receiving thread meanwhile, which is no stall. (The keep-alive read ends
// the gateway within 25 s unless the session comes back first.)
TEST(GatewayWatchdogTest, PetsGoOnWhileTheOpcuaClientReconnects) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  velmora::testing::OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  NotifySocket systemd;
  GatewayProcess gateway;
  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", kBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  startUnderSystemd(gateway, systemd);

  sim.kill();
  expectPetsThroughout(systemd, 6s, gateway);
  EXPECT_TRUE(gateway.running()) << gateway.stderrText();
  EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("Watchdog:")));
}

}  // namespace
}  // namespace velmora::testing
