// The command queue: commands carried out one at a time in arrival order,
// and every command that is not sent (stale, queue full, stopping) named in
// an error line.
#include "service/command_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "activity_fixture.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using logger::Level;
using Strings = std::vector<std::string>;

const Binding kNodes{"ns=4;s=requestStatus", "ns=4;s=command", "ns=4;s=system", "ns=4;s=systems"};
const SystemMapping kSystems{{"Korlan1", 1}, {"Korlan2", 2}};

class CommandQueueTest : public ActivityTest {
 protected:
  // The controller accepts every command at once; the first write of all
  // holds the worker until open().
  CommandQueueTest() {
    nodes_->onWrite([this](FakeNodeAccess& fake, const std::string& nodeId, const opcua::Variant& value) {
      if (!held_.exchange(true)) {
        entered_.set_value();
        open_.wait();
      }
      if (nodeId == kNodes.requestStatusNodeId && *value.get<uint16_t>() == 10) fake.setValue(nodeId, v<uint16_t>(30));
    });
  }
  ~CommandQueueTest() override { open(); }  // before the queue's worker is joined

  CommandQueue& start(size_t capacity = CommandQueue::kDefaultCapacity) {
    queue_ = std::make_unique<CommandQueue>(nodes_, clock_, capacity);
    return *queue_;
  }

  // The commands of one message, arrived now on the fake clock.
  std::vector<Command> message(const std::string& payload) {
    return decodeCommandMessage(kNodes, kSystems, "plant/commands", payload, clock_->now());
  }
  void waitUntilHeld() { ASSERT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready); }
  void open() {
    if (!opened_.exchange(true)) opener_.set_value();
  }
  // The command codes written, in order.
  Strings codesWritten() const {
    Strings codes;
    for (const auto& call : nodes_->writes()) {
      if (call.nodeId == kNodes.commandNodeId) codes.push_back(valueText(call.value));
    }
    return codes;
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> opened_{false};
  std::promise<void> entered_;
  std::promise<void> opener_;
  std::shared_future<void> open_ = opener_.get_future().share();
  std::unique_ptr<CommandQueue> queue_;
};

TEST_F(CommandQueueTest, ACommandThatWaitedLongerThanAMinuteIsNotSent) {
  CommandQueue& queue = start();
  queue.push(message(R"({"Korlan1": 1})"));
  waitUntilHeld();
  queue.push(message(R"({"Korlan2": 2})"));
  clock_->advance(1s);
  queue.push(message(R"({"Korlan1": 3})"));
  clock_->advance(59s);
  queue.push(message(R"({"Korlan2": 4})"));
  clock_->advance(1s);  // when the first is done: 61 s, 60 s and 1 s of waiting
  open();

  ASSERT_TRUE(log_.waitFor("Controlsystem accepted the value: 4", 10s));
  EXPECT_EQ(codesWritten(), (Strings{"1", "3", "4"}));
  EXPECT_EQ(logged(Level::Error),
            Strings{"Command 2 for system Korlan2 on topic plant/commands not sent: it waited 61 s for its turn, "
                    "longer than 60 s"});
  EXPECT_EQ(logged(Level::Warning),
            (Strings{"Controlsystem accepted the value: 1", "Controlsystem accepted the value: 3",
                     "Controlsystem accepted the value: 4"}));
}

TEST_F(CommandQueueTest, ACommandThatFindsTheQueueFullIsNotSent) {
  CommandQueue& queue = start(2);
  queue.push(message(R"({"Korlan1": 1})"));
  waitUntilHeld();
  queue.push(message(R"({"Korlan1": 2, "Korlan2": 3})"));
  queue.push(message(R"({"Korlan2": 4})"));
  open();

  ASSERT_TRUE(log_.waitFor("Controlsystem accepted the value: 3", 10s));
  EXPECT_EQ(logged(Level::Error),
            Strings{"Command 4 for system Korlan2 on topic plant/commands not sent: 2 commands are already waiting"});
  queue.stop();
  EXPECT_EQ(codesWritten(), (Strings{"1", "2", "3"}));
}

TEST_F(CommandQueueTest, StoppingNamesTheCommandsThatStillWait) {
  CommandQueue& queue = start();
  queue.push(message(R"({"Korlan1": 1})"));
  waitUntilHeld();
  queue.push(message(R"({"Korlan2": 2})"));
  std::thread stopper([&] { queue.stop(); });
  const bool named =
      log_.waitFor("Command 2 for system Korlan2 on topic plant/commands not sent: the gateway is stopping", 10s);
  open();  // the exchange under way ends
  stopper.join();
  ASSERT_TRUE(named);
  queue.push(message(R"({"Korlan1": 5})"));

  EXPECT_EQ(codesWritten(), Strings{"1"});
  EXPECT_TRUE(log_.contains("Controlsystem accepted the value: 1"));
  EXPECT_TRUE(log_.contains("Command 5 for system Korlan1 on topic plant/commands not sent: the gateway is stopping"));
}

}  // namespace
}  // namespace velmora::testing
