// MqttClient against a real Mosquitto broker (plain, TLS and password
// listeners): the exact JSON on the wire, the connection options as the
// broker sees them, TLS trust, a broker restart, unreachable and silent
// brokers, ordered delivery and concurrent publishes.
#include "broker/mqtt_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/mosquitto_broker.h"
#include "utils/logger/log_capture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MosquittoBroker;

GlobalConfig settings(const std::string& broker, const std::string& clientId) {
  GlobalConfig config;
  config.mqttBroker = broker;
  config.mqttClientId = clientId;
  return config;
}

// A configuration directory of its own, with or without "mqtt.crt".
class ConfigDir {
 public:
  ConfigDir() {
    char pattern[] = "/tmp/velmora-mqtt-config-XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
  }
  ~ConfigDir() { fs::remove_all(path_); }
  void placeCa(const fs::path& caFile) {
    fs::copy_file(caFile, path_ / "mqtt.crt", fs::copy_options::overwrite_existing);
  }
  std::string str() const { return path_.string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Messages received by a handler, for waiting on them.
class Inbox {
 public:
  MessageHandler handler() {
    return [this](const std::string& topic, const std::string& payload) {
      // Notified under the lock: a test that has seen what it waited for may
      // end and destroy this inbox as soon as the lock is free.
      std::lock_guard lock(mutex_);
      received_.push_back({topic, payload});
      changed_.notify_all();
    };
  }
  bool waitForCount(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  }
  bool waitForPayload(const std::string& payload, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& m : received_) {
        if (m.second == payload) return true;
      }
      return false;
    });
  }
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> received_;
};

class MqttClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new MosquittoBroker();
    if (!broker_->start()) {
      startError_ = broker_->lastError();
    }
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(startError_.empty()) << startError_; }

  std::shared_ptr<MqttClient> connectPlain(const std::string& clientId) {
    auto client = newMqttClient(settings(broker_->plainAddress(), clientId), config_.str());
    EXPECT_TRUE(client.ok()) << client.error().message();
    return client.ok() ? client.value() : nullptr;
  }

  static MosquittoBroker* broker_;
  static std::string startError_;
  ConfigDir config_;
};
MosquittoBroker* MqttClientTest::broker_ = nullptr;
std::string MqttClientTest::startError_;

// The bytes on the wire, as an independent subscriber (mosquitto_sub) gets them.
TEST_F(MqttClientTest, PublishSendsTheExactJsonText) {
  const fs::path out = config_.path() / "received.txt";
  std::thread subscriber([&] {
    testing::runProgram({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker_->plainPort()), "-i",
                         "exact-sub", "-t", "values/group1", "-C", "1", "-W", "60"},
                        out);
  });
  ASSERT_TRUE(broker_->waitForLog("Received SUBSCRIBE from exact-sub", 20s));
  auto client = connectPlain("exact-pub");
  ASSERT_TRUE(client);

  const JsonObject message = {{"b", 12.35},
                              {"a", int64_t{7}},
                              {"timestamp", std::string("2025-03-01T13:00:05+01:00")},
                              {"Text", std::string("a<b&c")},
                              {"Raw", opcua::Variant::scalar(0.1f)},
                              {"Nan", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_FALSE(client->publish("values/group1", message));
  subscriber.join();

  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            R"({"Nan":null,"Raw":0.1,"Text":"a\u003cb\u0026c","a":7,"b":12.35,"timestamp":"2025-03-01T13:00:05+01:00"})"
            "\n");
}

// Client identifier, credentials, protocol 3.1.1 (p2), clean session (c1)
// and keep-alive 60 s (k60), as the broker logs them; refusals as errors.
TEST_F(MqttClientTest, ConnectionOptionsReachTheBroker) {
  struct Case {
    const char* name;
    bool authListener;
    std::string clientId, user, password;
    bool connects;
    std::string brokerLog;  // the broker's connection line, when it connects
  };
  const Case cases[] = {
      {"anonymous", false, "opt-anon", "", "", true, "as opt-anon (p2, c1, k60)."},
      {"password without user name: neither is sent", false, "opt-nouser", "", "pw", true,
       "as opt-nouser (p2, c1, k60)."},
      {"user name without password", false, "opt-user", "velmora", "", true, "as opt-user (p2, c1, k60, u'velmora')."},
      {"empty client identifier", false, "", "", "", true, "(p2, c1, k60)."},
      {"user and password accepted", true, "opt-auth", broker_->user(), broker_->password(), true,
       "as opt-auth (p2, c1, k60, u'velmora')."},
      {"wrong password refused", true, "opt-wrong", broker_->user(), "wrong", false, ""},
      {"user name only refused where a password is required", true, "opt-nopw", broker_->user(), "", false, ""},
      {"no credentials refused", true, "opt-none", "", "pw", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalConfig config = settings(c.authListener ? broker_->authAddress() : broker_->plainAddress(), c.clientId);
    config.mqttUsername = c.user;
    config.mqttPassword = c.password;
    auto client = newMqttClient(config, config_.str());
    EXPECT_EQ(client.ok(), c.connects) << (client.ok() ? "" : client.error().message());
    if (c.connects) {
      EXPECT_TRUE(broker_->waitForLog(c.brokerLog, 10s)) << broker_->log();
    } else if (!client.ok()) {
      EXPECT_FALSE(client.error().message().empty());
    }
  }
}

TEST_F(MqttClientTest, TlsTrustsTheCaFileAndNeverFallsBackToPlainText) {
  const fs::path foreignCa = config_.path() / "foreign.crt";
  ASSERT_EQ(MosquittoBroker::makeCa(foreignCa, config_.path() / "foreign.key", "Foreign CA"), "");

  struct Case {
    const char* name;
    fs::path caFile;  // placed as mqtt.crt; empty: none
    std::string broker;
    bool connects;
    std::string says = {};  // in the connect error, the TLS library's reason
  };
  const Case cases[] = {
      {"test CA in mqtt.crt", broker_->caFile(), broker_->tlsAddress(), true},
      {"test CA, broker addressed by IP", broker_->caFile(), "127.0.0.1:" + std::to_string(broker_->tlsPort()), true},
      {"foreign CA in mqtt.crt", foreignCa, broker_->tlsAddress(), false, "certificate verify failed"},
      {"no CA file: the test CA is no system root", {}, broker_->tlsAddress(), false, "certificate verify failed"},
      {"no CA file: the plain listener is not spoken to in plain text", {}, broker_->plainAddress(), false},
      {"test CA, plain listener", broker_->caFile(), broker_->plainAddress(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigDir dir;
    if (!c.caFile.empty()) dir.placeCa(c.caFile);
    GlobalConfig config = settings(c.broker, "tls-client");
    config.mqttTlsEnabled = true;
    MqttTimeouts timeouts;
    timeouts.connectSeconds = 10;
    const auto started = std::chrono::steady_clock::now();
    auto client = newMqttClient(config, dir.str(), timeouts);
    EXPECT_EQ(client.ok(), c.connects) << (client.ok() ? "" : client.error().message());
    if (!client.ok()) {
      EXPECT_THAT(client.error().message(), ::testing::HasSubstr(c.says));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    if (client.ok()) {
      EXPECT_FALSE(client.value()->beginBatch()) << "libmosquitto writes every message over TLS";
      EXPECT_FALSE(client.value()->publish("tls/check", {{"ok", true}}));
    }
  }
}

// Sets an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* previous = std::getenv(name);
    if (previous != nullptr) previous_ = previous;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The system's trusted roots always count, with or without "mqtt.crt": here
// the test CA is made a system root (a directory of roots named by subject
// hash, as SSL_CERT_DIR gives it) and the TLS listener is reached even when
// mqtt.crt holds only an unrelated CA.
TEST_F(MqttClientTest, TlsTrustsTheSystemsRootsBesideTheCaFile) {
  const fs::path foreignCa = config_.path() / "foreign.crt";
  ASSERT_EQ(MosquittoBroker::makeCa(foreignCa, config_.path() / "foreign.key", "Foreign CA"), "");
  const fs::path rootsDir = config_.path() / "system-roots";
  fs::create_directory(rootsDir);
  fs::copy_file(broker_->caFile(), rootsDir / "test-ca.pem");
  ASSERT_EQ(testing::runProgram({"openssl", "rehash", rootsDir.string()}), 0);
  ScopedEnv systemRoots("SSL_CERT_DIR", rootsDir.string());

  for (const bool withCaFile : {false, true}) {
    SCOPED_TRACE(withCaFile ? "foreign CA in mqtt.crt" : "no mqtt.crt");
    ConfigDir dir;
    if (withCaFile) dir.placeCa(foreignCa);
    const std::string clientId = withCaFile ? "tls-roots-and-file" : "tls-roots-only";
    GlobalConfig config = settings(broker_->tlsAddress(), clientId);
    config.mqttTlsEnabled = true;
    auto client = newMqttClient(config, dir.str());
    ASSERT_TRUE(client.ok()) << client.error().message();
    EXPECT_TRUE(broker_->waitForLog("as " + clientId + " (p2, c1, k60)", 10s));
  }
}

TEST_F(MqttClientTest, HandlersRunOneAtATimeInArrivalOrder) {
  auto subscriber = connectPlain("order-sub");
  auto publisher = connectPlain("order-pub");
  ASSERT_TRUE(subscriber && publisher);

  std::mutex mutex;
  std::vector<std::string> order;
  std::set<std::thread::id> threads;
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  const auto handler = [&](const std::string& topic, const std::string& payload) {
    const int now = ++inFlight;
    maxInFlight = std::max(maxInFlight.load(), now);
    std::this_thread::sleep_for(5ms);  // widens any overlap between deliveries
    {
      std::lock_guard lock(mutex);
      order.push_back(topic + " " + payload);
      threads.insert(std::this_thread::get_id());
    }
    --inFlight;
  };
  ASSERT_FALSE(subscriber->subscribe("order/a", handler));
  ASSERT_FALSE(subscriber->subscribe("order/+/b", handler));
  // A throwing handler does not stop the deliveries after it.
  ASSERT_FALSE(subscriber->subscribe(
      "order/fail", [](const std::string&, const std::string&) { throw std::runtime_error("handler failure"); }));

  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string topic = i % 2 == 0 ? "order/a" : "order/x/b";
    if (i == 30) {
      ASSERT_FALSE(publisher->publish("order/fail", {{"n", int64_t{i}}}));
    }
    ASSERT_FALSE(publisher->publish(topic, {{"n", int64_t{i}}}));
    expected.push_back(topic + " {\"n\":" + std::to_string(i) + "}");
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (order.size() >= expected.size()) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(maxInFlight.load(), 1);
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(MqttClientTest, ConcurrentPublishesAllArrive) {
  auto subscriber = connectPlain("many-sub");
  auto publisher = connectPlain("many-pub");
  ASSERT_TRUE(subscriber && publisher);
  Inbox inbox;
  ASSERT_FALSE(subscriber->subscribe("many/#", inbox.handler()));

  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (publisher->publish("many/" + std::to_string(t), {{"i", int64_t{i}}, {"t", int64_t{t}}})) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(inbox.waitForCount(kThreads * kEach, 60s)) << inbox.received().size();

  std::set<std::string> distinct;
  for (const auto& [topic, payload] : inbox.received()) distinct.insert(payload);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

// Every group that ticks hands its message over at once: a burst of
// thousands is sent in full.
TEST_F(MqttClientTest, ABurstOfPublishesThatDoNotWaitArrivesInFull) {
  auto subscriber = connectPlain("burst-sub");
  auto publisher = connectPlain("burst-pub");
  ASSERT_TRUE(subscriber && publisher);
  Inbox inbox;
  ASSERT_FALSE(subscriber->subscribe("burst/#", inbox.handler()));

  constexpr int kMessages = 2000;
  std::atomic<int> succeeded{0};
  std::mutex errorsMutex;
  std::set<std::string> errors;
  for (int i = 0; i < kMessages; ++i) {
    publisher->publishAsync("burst/" + std::to_string(i % 50), {{"i", int64_t{i}}}, [&](Error error) {
      if (!error) {
        ++succeeded;
        return;
      }
      std::lock_guard lock(errorsMutex);
      errors.insert(error.message());
    });
  }
  ASSERT_TRUE(inbox.waitForCount(kMessages, 60s)) << inbox.received().size();
  for (int i = 0; i < 100 && succeeded.load() < kMessages; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(succeeded.load(), kMessages);
  std::lock_guard lock(errorsMutex);
  EXPECT_TRUE(errors.empty()) << *errors.begin();
}

// What a thread publishes in a batch is held until its outermost batch ends,
// or until 256 KiB are held, and then arrives in order; another thread's
// publishes are not held.
TEST_F(MqttClientTest, ABatchIsHeldUntilItEndsAndArrivesInOrder) {
  auto subscriber = connectPlain("batch-sub");
  auto publisher = connectPlain("batch-pub");
  ASSERT_TRUE(subscriber && publisher);
  Inbox inbox;
  ASSERT_FALSE(subscriber->subscribe("batch/#", inbox.handler()));
  auto numbers = [&] {
    std::vector<int64_t> seen;
    for (const auto& [topic, payload] : inbox.received()) {
      seen.push_back(std::stoll(payload.substr(payload.find(':') + 1)));
    }
    return seen;
  };

  ASSERT_TRUE(publisher->beginBatch());
  ASSERT_TRUE(publisher->beginBatch());
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(publisher->publish(i % 2 == 0 ? "batch/a" : "batch/b", {{"i", i}}));
  }
  std::thread([&] { EXPECT_FALSE(publisher->publish("batch/other", {{"i", int64_t{-1}}})); }).join();
  ASSERT_TRUE(inbox.waitForCount(1, 20s));
  publisher->endBatch();  // the inner one: still held
  EXPECT_FALSE(inbox.waitForCount(2, 300ms));
  publisher->endBatch();
  ASSERT_TRUE(inbox.waitForCount(6, 20s));
  EXPECT_EQ(numbers(), (std::vector<int64_t>{-1, 0, 1, 2, 3, 4}));

  // 100 messages of 4 KB: the first 256 KiB leave before the batch ends.
  const std::string pad(4000, 'x');
  ASSERT_TRUE(publisher->beginBatch());
  for (int64_t i = 5; i < 105; ++i) EXPECT_FALSE(publisher->publish("batch/big", {{"i", i}, {"pad", pad}}));
  EXPECT_TRUE(inbox.waitForCount(6 + 60, 20s)) << inbox.received().size();
  EXPECT_LT(inbox.received().size(), 106u);
  publisher->endBatch();
  ASSERT_TRUE(inbox.waitForCount(106, 20s)) << inbox.received().size();
  std::vector<int64_t> expected = {-1};
  for (int64_t i = 0; i < 105; ++i) expected.push_back(i);
  EXPECT_EQ(numbers(), expected);
}

TEST_F(MqttClientTest, UnreachableBrokerGivesAnErrorAtOnce) {
  MosquittoBroker unused;  // picks free ports; never started
  const auto started = std::chrono::steady_clock::now();
  auto client = newMqttClient(settings(unused.plainAddress(), "nobody-home"), config_.str());
  ASSERT_FALSE(client.ok());
  EXPECT_FALSE(client.error().message().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  auto noAddress = newMqttClient(settings("", "no-address"), config_.str());
  EXPECT_FALSE(noAddress.ok());
}

// A socket listening on a free loopback port, which goes to `port`.
int listenOnLoopback(int backlog, int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, backlog);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// A peer that accepts TCP connections and answers the CONNECT as told, but
// nothing else and never reads again: what a hung broker looks like.
class SilentBroker {
 public:
  enum class Connack {
    None,    // not even the CONNECT is answered
    Accept,  // CONNACK 0
    Only31,  // a broker of MQTT 3.1: refuses 3.1.1 (code 1), accepts 3.1
  };
  explicit SilentBroker(Connack connack) : connack_(connack) {
    listener_ = listenOnLoopback(4, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentBroker() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The protocol names of the CONNECTs received, in order ("MQTT", "MQIsdp").
  std::vector<std::string> protocols() {
    std::lock_guard lock(mutex_);
    return protocols_;
  }

 private:
  void serve() {
    std::vector<int> connections;
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      connections.push_back(fd);
      if (connack_ == Connack::None) continue;
      unsigned char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      // Fixed header (one length byte here), then the protocol name.
      std::string protocol;
      if (n >= 4) {
        const size_t nameLength = static_cast<size_t>(buffer[2]) << 8 | buffer[3];
        if (4 + nameLength <= static_cast<size_t>(n)) protocol.assign(reinterpret_cast<char*>(buffer) + 4, nameLength);
      }
      {
        std::lock_guard lock(mutex_);
        protocols_.push_back(protocol);
      }
      const unsigned char code = connack_ == Connack::Only31 && protocol == "MQTT" ? 1 : 0;
      const unsigned char connack[] = {0x20, 0x02, 0x00, code};
      ::send(fd, connack, sizeof connack, MSG_NOSIGNAL);
    }
    for (int fd : connections) ::close(fd);
  }

  Connack connack_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> protocols_;
};

TEST(MqttClientSilentBroker, ConnectAndSubscribeEndWithErrorsInsteadOfHanging) {
  ConfigDir dir;
  MqttTimeouts timeouts;
  timeouts.connectSeconds = 2;
  timeouts.subscribe = 1500ms;
  {
    SilentBroker silent(SilentBroker::Connack::None);
    const auto started = std::chrono::steady_clock::now();
    auto client = newMqttClient(settings(silent.address(), "silent-connect"), dir.str(), timeouts);
    EXPECT_FALSE(client.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
  {
    SilentBroker silent(SilentBroker::Connack::Accept);
    auto client = newMqttClient(settings(silent.address(), "silent-subscribe"), dir.str(), timeouts);
    ASSERT_TRUE(client.ok()) << client.error().message();
    const Error error = client.value()->subscribe("cmd", [](const std::string&, const std::string&) {});
    EXPECT_EQ(error.message(), "subscribe was broken by timeout");
  }
}

// A broker that stops reading while the connection stays up never holds a
// publishing thread (the gateway publishes on its OPC UA receiving thread):
// what the connection cannot take waits in the client, up to its bound, and
// beyond it a publish fails at once with an error that says so.
TEST(MqttClientSilentBroker, AStalledBrokerNeverHoldsThePublisher) {
  ConfigDir dir;
  SilentBroker stalled(SilentBroker::Connack::Accept);
  auto client = newMqttClient(settings(stalled.address(), "stalled"), dir.str());
  ASSERT_TRUE(client.ok()) << client.error().message();
  const JsonObject message = {{"text", std::string(4000, 'x')}};
  std::string firstError;
  int accepted = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < MqttClient::kMaxUnsentMessages * 2 && firstError.empty(); ++i) {
    const Error error = client.value()->publish("stalled/values", message);
    if (error) {
      firstError = error.message();
    } else {
      ++accepted;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_NE(firstError.find("no more messages can be buffered"), std::string::npos) << firstError;
  EXPECT_GE(accepted, MqttClient::kMaxUnsentMessages);
}

// A broker that answers CONNECT, reads nothing more until released, and
// then takes the stream apart packet by packet: PUBLISH (QoS 0), SUBSCRIBE
// (answered), PINGREQ (answered) and DISCONNECT, until the connection ends.
class ParsingBroker {
 public:
  ParsingBroker() {
    listener_ = listenOnLoopback(1, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ParsingBroker() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (connection_ >= 0) ::close(connection_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits for the end of the connection; false when it does not come.
  bool waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }
  // The packet types in order ("PUBLISH", …), the PUBLISH payloads, and
  // the first packet that was malformed.
  std::vector<std::string> types() {
    std::lock_guard lock(mutex_);
    return types_;
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::string faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  void serve() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    std::string stream;
    char buffer[65536];
    bool connected = false;
    for (;;) {
      size_t used = 0;
      while (auto packet = nextPacket(stream, used)) {
        if (!connected) {
          connected = true;  // the CONNECT
          const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
          ::send(connection_, connack, sizeof connack, MSG_NOSIGNAL);
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return released_; });
          continue;
        }
        take(*packet);
      }
      stream.erase(0, used);
      const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      stream.append(buffer, static_cast<size_t>(n));
    }
    std::lock_guard lock(mutex_);
    if (!stream.empty()) fault("a packet cut off at the end");
    ended_ = true;
    changed_.notify_all();
  }

  // The next whole packet from `used` on, or nullopt.
  std::optional<std::string> nextPacket(const std::string& stream, size_t& used) {
    size_t at = used + 1;
    size_t remaining = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= stream.size()) return std::nullopt;
      const auto digit = static_cast<unsigned char>(stream[at++]);
      remaining |= static_cast<size_t>(digit & 0x7f) << shift;
      if ((digit & 0x80) == 0) break;
    }
    if (stream.size() - at < remaining) return std::nullopt;
    std::string packet = stream.substr(used, at - used + remaining);
    packet.erase(1, at - used - 1);  // the fixed header's first byte, then the rest
    used = at + remaining;
    return packet;
  }

  void take(const std::string& packet) {
    const auto first = static_cast<unsigned char>(packet[0]);
    std::lock_guard lock(mutex_);
    switch (first) {
      case 0x30: {
        const size_t topicLength =
            packet.size() >= 3 ? static_cast<unsigned char>(packet[1]) << 8 | static_cast<unsigned char>(packet[2])
                               : packet.size();
        if (3 + topicLength > packet.size()) {
          fault("a PUBLISH shorter than its topic");
          return;
        }
        types_.push_back("PUBLISH");
        payloads_.push_back(packet.substr(3 + topicLength));
        return;
      }
      case 0x82: {
        types_.push_back("SUBSCRIBE");
        const unsigned char suback[] = {0x90, 0x03, static_cast<unsigned char>(packet[1]),
                                        static_cast<unsigned char>(packet[2]), 0x00};
        ::send(connection_, suback, sizeof suback, MSG_NOSIGNAL);
        return;
      }
      case 0xc0: {
        types_.push_back("PINGREQ");
        const unsigned char pingresp[] = {0xd0, 0x00};
        ::send(connection_, pingresp, sizeof pingresp, MSG_NOSIGNAL);
        return;
      }
      case 0xe0: types_.push_back("DISCONNECT"); return;
      default: fault("a packet of type " + std::to_string(first));
    }
  }

  // The first fault, and how many followed; with mutex_ held.
  void fault(const std::string& what) {
    if (faults_.empty()) {
      faults_ = what + " after " + std::to_string(types_.size()) + " packets";
    } else if (faults_.back() != '+') {
      faults_ += ", more +";
    }
  }

  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool ended_ = false;
  std::vector<std::string> types_;
  std::vector<std::string> payloads_;
  std::string faults_;
};

// While the broker reads nothing, publishes fill the socket and wait in the
// client, one of them half written, when a subscription is asked for. Once
// the broker reads, every packet arrives whole and the publishes in order:
// the SUBSCRIBE goes between two of them, never into one. Closing the client
// says DISCONNECT last.
TEST(MqttClientParsingBroker, PacketsStayWholeWhenTheClientSubscribesBehindAHalfWrittenPublish) {
  ConfigDir dir;
  ParsingBroker peer;
  auto client = newMqttClient(settings(peer.address(), "half-written"), dir.str());
  ASSERT_TRUE(client.ok()) << client.error().message();
  constexpr int kMessages = 3000;
  const std::string pad(4000, 'x');
  for (int64_t i = 0; i < kMessages; ++i) {
    ASSERT_FALSE(client.value()->publish("fill/values", {{"i", i}, {"pad", pad}}));
  }
  Error subscribed = Error("no outcome");
  std::thread subscribing([&] { subscribed = client.value()->subscribe("cmd/feed", [](auto&, auto&) {}); });
  std::this_thread::sleep_for(300ms);
  peer.release();
  subscribing.join();
  EXPECT_FALSE(subscribed) << subscribed.message();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (peer.payloads().size() < kMessages && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  client.value().reset();
  ASSERT_TRUE(peer.waitForEnd(20s));

  EXPECT_EQ(peer.faults(), "");
  const auto payloads = peer.payloads();
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kMessages));
  for (int64_t i = 0; i < kMessages; ++i) {
    ASSERT_EQ(payloads[i].substr(0, payloads[i].find(',')), "{\"i\":" + std::to_string(i)) << i;
  }
  const auto types = peer.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "SUBSCRIBE"), 1);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "DISCONNECT");
}

// A broker of MQTT 3.1 refuses 3.1.1; the client asks again in 3.1.
TEST(MqttClientSilentBroker, FallsBackToMqtt31WhenTheBrokerRefuses311) {
  ConfigDir dir;
  SilentBroker old(SilentBroker::Connack::Only31);
  auto client = newMqttClient(settings(old.address(), "old-broker"), dir.str());
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ(old.protocols(), (std::vector<std::string>{"MQTT", "MQIsdp"}));
}

// The broker goes away and comes back on the same ports: the client logs the
// loss, re-connects by itself, its publishes flow again and its subscribed
// handler receives again.
// PublishAsync's outcome: "" for none, the error's text, or "no outcome" when
// `done` is not called within 20 s.
std::string publishWithoutWaiting(MqttClient& client, const std::string& topic, const JsonObject& message) {
  auto outcome = std::make_shared<std::promise<std::string>>();
  auto future = outcome->get_future();
  client.publishAsync(topic, message, [outcome](Error error) { outcome->set_value(error ? error.message() : ""); });
  if (future.wait_for(20s) != std::future_status::ready) return "no outcome";
  return future.get();
}

TEST(MqttClientRestart, PublishingAndSubscriptionsResumeAfterBrokerRestart) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  ConfigDir dir;
  logger::LogCapture capture;
  auto subscriber = newMqttClient(settings(broker.plainAddress(), "restart-sub"), dir.str());
  auto publisher = newMqttClient(settings(broker.plainAddress(), "restart-pub"), dir.str());
  ASSERT_TRUE(subscriber.ok() && publisher.ok());
  Inbox inbox;
  ASSERT_FALSE(subscriber.value()->subscribe("cmd/feed", inbox.handler()));
  ASSERT_FALSE(publisher.value()->publish("cmd/feed", {{"phase", std::string("before")}}));
  ASSERT_TRUE(inbox.waitForPayload(R"({"phase":"before"})", 20s));
  // The publish that does not wait arrives too, and reports its outcome once sent.
  EXPECT_EQ(publishWithoutWaiting(*publisher.value(), "cmd/feed", {{"phase", std::string("async")}}), "");
  ASSERT_TRUE(inbox.waitForPayload(R"({"phase":"async"})", 20s));

  broker.stop();
  // Both clients have seen the loss (a publish handed over before the
  // publisher notices would wait for the broker's return).
  const auto lossDeadline = std::chrono::steady_clock::now() + 20s;
  auto losses = [&] {
    size_t n = 0;
    for (const auto& m : capture.messages(logger::Level::Info)) n += m.starts_with("MQTT connection lost");
    return n;
  };
  while (losses() < 2 && std::chrono::steady_clock::now() < lossDeadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(losses(), 2u);
  // While re-connecting, a publish is dropped without an error.
  const Error whileDown = publisher.value()->publish("cmd/feed", {{"phase", std::string("while down")}});
  EXPECT_FALSE(whileDown) << whileDown.message();
  EXPECT_EQ(publishWithoutWaiting(*publisher.value(), "cmd/feed", {{"phase", std::string("while down")}}), "");
  ASSERT_TRUE(broker.start()) << broker.lastError();

  const auto deadline = std::chrono::steady_clock::now() + 90s;
  bool received = false;
  while (!received && std::chrono::steady_clock::now() < deadline) {
    const Error error = publisher.value()->publish("cmd/feed", {{"phase", std::string("after")}});
    EXPECT_FALSE(error) << error.message();
    received = inbox.waitForPayload(R"({"phase":"after"})", 500ms);
  }
  EXPECT_TRUE(received) << broker.log();
  // What was published while the broker was away was dropped, not kept and sent later.
  EXPECT_FALSE(inbox.waitForPayload(R"({"phase":"while down"})", 500ms));
  EXPECT_GE(capture.messages(logger::Level::Info).size(), 4u);
  size_t connectedNotices = 0;
  for (const auto& m : capture.messages(logger::Level::Info)) connectedNotices += m == "MQTT client connected";
  EXPECT_GE(connectedNotices, 4u);  // two clients, each connected twice
}

}  // namespace
}  // namespace velmora
