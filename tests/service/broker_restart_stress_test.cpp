// The value export on the gateway's MQTT client against a real Mosquitto
// that restarts ten times while 100 groups publish every second: publishing
// resumes after every restart and nothing hangs. Under ThreadSanitizer the
// same run checks the order in which the client and libmosquitto take their locks
// (publishes failing while the broker is away, re-connections, renewed
// subscriptions).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "broker/mqtt_client.h"
#include "service/velmora_service.h"
#include "support/fake_node_access.h"
#include "support/mosquitto_broker.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kGroups = 100;
constexpr int kRestarts = 10;

// When each topic last received a message.
class LastArrivals {
 public:
  MessageHandler handler() {
    return [this](const std::string& topic, const std::string&) {
      std::lock_guard lock(mutex_);
      last_[topic] = Clock::now();
      changed_.notify_all();
    };
  }
  // Waits until each of `topics` has received a message after `since`; the
  // number that have.
  size_t waitForAllSince(const std::vector<std::string>& topics, Clock::time_point since,
                         std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    size_t fresh = 0;
    changed_.wait_for(lock, timeout, [&] {
      fresh = 0;
      for (const auto& topic : topics) {
        auto it = last_.find(topic);
        if (it != last_.end() && it->second > since) ++fresh;
      }
      return fresh == topics.size();
    });
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> last_;
};

std::shared_ptr<MqttClient> connect(const MosquittoBroker& broker, const std::string& clientId) {
  GlobalConfig config;
  config.mqttBroker = broker.plainAddress();
  config.mqttClientId = clientId;
  auto client = newMqttClient(config, broker.dir().string());
  EXPECT_TRUE(client.ok()) << client.error().message();
  return client.ok() ? client.value() : nullptr;
}

TEST(BrokerRestartStress, PublishingResumesAfterEachOfTenBrokerRestartsAndNothingHangs) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  auto publisher = connect(broker, "stress-pub");
  auto subscriber = connect(broker, "stress-sub");
  ASSERT_TRUE(publisher && subscriber);
  auto arrivals = std::make_shared<LastArrivals>();
  ASSERT_FALSE(subscriber->subscribe(
      "stress/#", [arrivals, handler = arrivals->handler()](const std::string& topic, const std::string& payload) {
        handler(topic, payload);
      }));

  auto nodes = std::make_shared<FakeNodeAccess>();
  nodes->setValue("ns=3;i=1", v<int16_t>(7));
  std::vector<PublishValueConfigs> groups;
  std::vector<std::string> topics;
  for (int i = 0; i < kGroups; ++i) {
    topics.push_back("stress/" + std::to_string(i));
    groups.push_back(PublishValueConfigs{topics.back(), 1, {{"x", "Int", "", "ns=3;i=1"}}});
  }
  auto service = std::make_unique<VelmoraService>(nodes, publisher);
  service->exportValues(groups);
  ASSERT_EQ(arrivals->waitForAllSince(topics, Clock::now(), 30s), topics.size()) << "before the first restart";

  for (int round = 1; round <= kRestarts; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round));
    broker.stop();
    std::this_thread::sleep_for(1500ms);  // the groups publish meanwhile: those messages are dropped
    ASSERT_TRUE(broker.start()) << broker.lastError();
    const auto restarted = Clock::now();
    // Every group is heard again: the publisher re-connected and the
    // subscriber re-connected and renewed its subscription.
    ASSERT_EQ(arrivals->waitForAllSince(topics, restarted, 60s), topics.size());
  }

  // The service and both clients end, within a bound. The ending thread owns
  // them, so one that hangs is left behind without touching this test's state.
  auto ended = std::make_shared<std::promise<void>>();
  auto endedFuture = ended->get_future();
  std::thread ending([service = std::move(service), publisher = std::move(publisher),
                      subscriber = std::move(subscriber), ended]() mutable {
    service.reset();
    publisher.reset();
    subscriber.reset();
    ended->set_value();
  });
  if (endedFuture.wait_for(30s) != std::future_status::ready) {
    ending.detach();
    FAIL() << "the service or the MQTT clients did not end";
  }
  ending.join();
}

}  // namespace
}  // namespace velmora::testing
