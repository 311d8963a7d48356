// One link against the scripted loopback server: what runs when a send
// fails half-way, and requests sent together in a burst.
#include "client/link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "client_fake_server.h"
#include "opcua/send_burst.h"
#include "opcua/status_codes.h"
#include "services/attribute_messages.h"
#include "services/message.h"

namespace opcua {
namespace {

using testing::FakeReply;
using testing::FakeServer;
using namespace std::chrono_literals;

// A send whose write fails ends the link, and the callbacks of the waiting
// requests run then. They run without the link's send lock: another thread
// that sends on the link meanwhile (a worker starting its cycle) is answered
// at once instead of waiting for the failing sender.
TEST(LinkTest, CallbacksOfAFailedSendRunWithoutTheSendLock) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView) -> std::optional<FakeReply> {
    if (typeId != ReadRequest::kBinaryEncodingId) return std::nullopt;
    // Reads nothing meanwhile, so the client's next large write fills the socket.
    std::this_thread::sleep_for(4s);
    return FakeReply::silent();
  });
  ClientConfig config;
  config.endpointUrl = server.url();
  auto opened = Link::open(config, makeNonePolicy(), 5s, nullptr);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::shared_ptr<Link> link = *opened;

  ReadRequest read;
  read.nodesToRead = {ReadValueId{NodeId(2, 1), AttributeId::Value, {}, {}}};
  const Bytes readBody = encodeMessage(read).value();

  std::string waitingOutcome, otherOutcome;
  bool otherAnsweredAtOnce = false;
  std::promise<void> otherReturned;
  std::thread other;
  link->requestAsync(readBody, Link::Clock::now() + 30s, [&](Result<ReceivedMessage> result) {
    waitingOutcome = result.ok() ? "answer" : result.error().message();
    other = std::thread([&] {
      link->requestAsync(readBody, Link::Clock::now() + 30s,
                         [&](Result<ReceivedMessage> r) { otherOutcome = r.ok() ? "answer" : r.error().message(); });
      otherReturned.set_value();
    });
    otherAnsweredAtOnce = otherReturned.get_future().wait_for(2s) == std::future_status::ready;
  });
  ASSERT_TRUE(server.waitFor(ReadRequest::kBinaryEncodingId, 1, 5s));

  // 48 MiB while the server reads nothing: the write times out after 1 s.
  link->requestAsync(Bytes(48u << 20, 0), Link::Clock::now() + 1s, [](Result<ReceivedMessage>) {});
  ASSERT_TRUE(other.joinable());
  other.join();

  EXPECT_FALSE(link->alive());
  EXPECT_EQ(waitingOutcome, "EOF");
  EXPECT_TRUE(otherAnsweredAtOnce) << "the other sender waited for the failing one";
  EXPECT_EQ(otherOutcome, Error::fromStatus(status::BadServerNotConnected).message());
}

// A Read of one node whose answer is the node's numeric ID.
Bytes readOf(uint32_t id) {
  ReadRequest read;
  read.nodesToRead = {ReadValueId{NodeId(2, id), AttributeId::Value, {}, {}}};
  return encodeMessage(read).value();
}

std::optional<FakeReply> echoId(uint32_t typeId, ByteView body) {
  if (typeId != ReadRequest::kBinaryEncodingId) return std::nullopt;
  auto request = decodeMessage<ReadRequest>(body);
  if (!request.ok() || request->nodesToRead.size() != 1) return std::nullopt;
  ReadResponse response;
  DataValue v;
  v.hasValue = true;
  v.value = Variant::scalar(request->nodesToRead[0].nodeId.numeric);
  response.results.push_back(v);
  return FakeReply::respond(encodeMessage(response).value());
}

// The outcomes of asynchronous requests, by the node each one read.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint32_t, std::string> byId;  // the value read, or the error

  Link::Done callback(uint32_t id) {
    return [this, id](Result<ReceivedMessage> reply) {
      std::string outcome;
      if (!reply.ok()) {
        outcome = reply.error().message();
      } else {
        auto response = decodeResponse<ReadResponse>(reply->body);
        outcome =
            response.ok() ? std::to_string(*response->results.at(0).value.get<uint32_t>()) : response.error().message();
      }
      std::lock_guard lock(mutex);
      byId[id] = outcome;
      changed.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return byId.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return byId.size();
  }
};

// Inside a burst, asynchronous requests are held and leave in one write at
// its end; without one, each is a write of its own. A request that waits
// for its answer is never held, and takes the held ones along in order.
TEST(LinkTest, RequestsOfABurstLeaveInOneWrite) {
  FakeServer server;
  server.setHandler(echoId);
  ClientConfig config;
  config.endpointUrl = server.url();
  auto opened = Link::open(config, makeNonePolicy(), 5s, nullptr);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::shared_ptr<Link> link = *opened;
  const auto deadline = [] { return Link::Clock::now() + 10s; };
  Outcomes outcomes;

  // One write per request without a burst.
  uint64_t before = link->writes();
  for (uint32_t id = 1; id <= 5; ++id) link->requestAsync(readOf(id), deadline(), outcomes.callback(id));
  EXPECT_EQ(link->writes() - before, 5u);
  ASSERT_TRUE(outcomes.waitFor(5));

  // Twenty requests in a burst (nested): nothing leaves before the outermost
  // burst ends, then all in one write.
  before = link->writes();
  {
    SendBurst burst;
    {
      SendBurst inner;
      for (uint32_t id = 11; id <= 20; ++id) link->requestAsync(readOf(id), deadline(), outcomes.callback(id));
    }
    for (uint32_t id = 21; id <= 30; ++id) link->requestAsync(readOf(id), deadline(), outcomes.callback(id));
    EXPECT_EQ(link->writes(), before);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcomes.count(), 5u) << "a held request was answered";
  }
  EXPECT_EQ(link->writes() - before, 1u);
  ASSERT_TRUE(outcomes.waitFor(25));

  // A request that waits for its answer, inside a burst, is sent at once,
  // after the held ones (their sequence numbers come first).
  before = link->writes();
  {
    SendBurst burst;
    link->requestAsync(readOf(31), deadline(), outcomes.callback(31));
    auto reply = link->request(readOf(32), deadline());
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(link->writes() - before, 1u);
    ASSERT_TRUE(outcomes.waitFor(26));
  }
  EXPECT_EQ(link->writes() - before, 1u) << "the burst had nothing left to write";

  // Another thread's request takes the held ones along.
  before = link->writes();
  {
    SendBurst burst;
    link->requestAsync(readOf(41), deadline(), outcomes.callback(41));
    std::thread([&] { link->requestAsync(readOf(42), deadline(), outcomes.callback(42)); }).join();
    EXPECT_EQ(link->writes() - before, 1u);
    ASSERT_TRUE(outcomes.waitFor(28));
  }

  // Every request was answered with its own value.
  std::lock_guard lock(outcomes.mutex);
  for (const auto& [id, outcome] : outcomes.byId) EXPECT_EQ(outcome, std::to_string(id));
  EXPECT_TRUE(link->alive());
}

// A burst's write that fails ends the link: every request of the burst, and
// every other request waiting, gets "EOF", as when one request's write fails.
TEST(LinkTest, AFailedBurstWriteAnswersEveryRequestOfTheBurstWithEof) {
  FakeServer server;
  std::atomic<bool> holdUp{true};
  server.setHandler([&](uint32_t typeId, ByteView) -> std::optional<FakeReply> {
    if (typeId != ReadRequest::kBinaryEncodingId) return std::nullopt;
    // Reads nothing meanwhile, so the client's large write fills the socket.
    while (holdUp) std::this_thread::sleep_for(10ms);
    return FakeReply::silent();
  });
  ClientConfig config;
  config.endpointUrl = server.url();
  auto opened = Link::open(config, makeNonePolicy(), 5s, nullptr);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::shared_ptr<Link> link = *opened;
  Outcomes outcomes;
  const auto deadline = Link::Clock::now() + 30s;
  link->requestAsync(readOf(1), deadline, outcomes.callback(1));
  ASSERT_TRUE(server.waitFor(ReadRequest::kBinaryEncodingId, 1, 5s));

  std::thread dropper;
  {
    SendBurst burst;
    for (uint32_t id = 2; id <= 4; ++id) link->requestAsync(readOf(id), deadline, outcomes.callback(id));
    // 48 MiB while the server reads nothing: held too, and written when the
    // burst ends; the server drops the connection while that write waits.
    link->requestAsync(Bytes(48u << 20, 0), deadline, outcomes.callback(5));
    EXPECT_EQ(outcomes.count(), 0u);
    dropper = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      server.dropConnection();
    });
  }
  dropper.join();
  holdUp = false;
  EXPECT_FALSE(link->alive());
  ASSERT_TRUE(outcomes.waitFor(5));
  std::lock_guard lock(outcomes.mutex);
  for (const auto& [id, outcome] : outcomes.byId) EXPECT_EQ(outcome, "EOF") << id;
}

}  // namespace
}  // namespace opcua
