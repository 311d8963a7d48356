// The client against a scripted loopback server: connect, time-outs, lost
// channels, many callers at once, re-connection with session re-activation,
// chunking both ways, hostile chunks, bounded close, getEndpoints.
#include "opcua/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "client_fake_server.h"
#include "client_test_support.h"
#include "opcua/status_codes.h"
#include "services/attribute_messages.h"
#include "services/endpoint_messages.h"
#include "services/message.h"
#include "services/secure_channel_messages.h"
#include "services/session_messages.h"
#include "transport/chunk_header.h"

namespace opcua {
namespace {

using testing::AsyncOutcome;
using testing::configFor;
using testing::echoIds;
using testing::FakeReply;
using testing::FakeServer;
using testing::shared;
using testing::valueOf;
using namespace std::chrono_literals;

// Numbers to compare with FakeServer::received(). The server records a Hello as 0, as that message
// has no encoding ID.
constexpr uint32_t kHello = 0;
constexpr uint32_t kOpen = OpenSecureChannelRequest::kBinaryEncodingId;
constexpr uint32_t kCreate = CreateSessionRequest::kBinaryEncodingId;
constexpr uint32_t kActivate = ActivateSessionRequest::kBinaryEncodingId;
constexpr uint32_t kCloseSession = CloseSessionRequest::kBinaryEncodingId;
constexpr uint32_t kCloseChannel = CloseSecureChannelRequest::kBinaryEncodingId;
constexpr uint32_t kRead = ReadRequest::kBinaryEncodingId;

// Gives 0 on any failure, so callers ask for ids of 1 and above. With an echoing server the value
// equals the id asked for.
uint32_t readOne(Client& client, uint32_t id) {
  auto values = client.read({valueOf(id)}, TimestampsToReturn::Neither);
  if (!values.ok()) return 0;
  const auto* v = values->at(0).value.get<uint32_t>();
  return v ? *v : 0;
}

// Retries `read` until it succeeds (after a re-connection) or `timeout` passes.
bool readSucceedsWithin(Client& client, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Any id but 0 would do; 0 is what a failed read returns.
    if (readOne(client, 42) == 42) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// No handler is set, so the server's built-in session services and its answer to the namespace
// read are all that connect needs.
TEST(ClientTest, ConnectOpensChannelAndSessionAndReadsServerInfo) {
  FakeServer::Options options;
  options.namespaces = {"http://opcfoundation.org/UA/", "urn:a", "urn:b"};
  // Differs from the server's default of 1000, so the expectation below shows that the test's
  // option made its way to the client.
  options.maxNodesPerRead = 500;
  FakeServer server(options);
  Client client(configFor(server));
  // connect() returns an Error that converts to true on failure, hence ASSERT_FALSE for success
  // here and in the tests below.
  ASSERT_FALSE(client.connect()) << "connect";
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.namespaceArray(), options.namespaces);
  EXPECT_EQ(client.operationLimits().maxNodesPerRead, 500u);
  EXPECT_EQ(client.operationLimits().maxNodesPerWrite, 0u) << "unpublished limits mean no limit";
  // The whole list is compared, so an additional, missing or reordered message during connect
  // fails the test.
  EXPECT_EQ(server.received(), (std::vector<uint32_t>{kHello, kOpen, kCreate, kActivate, kRead}));

  client.close();
  EXPECT_FALSE(client.connected());
  auto seen = server.received();
  EXPECT_NE(std::find(seen.begin(), seen.end(), kCloseSession), seen.end()) << "the session is closed";
  // The close of the channel gets no answer from the server, so it may be recorded only after
  // close() has returned; this one has to be waited for.
  EXPECT_TRUE(server.waitFor(kCloseChannel, 1, 5s)) << "the channel is closed";
}

// Covers three stages at which connect can fail: the TCP connection, the URL itself and the
// activation of the session.
TEST(ClientTest, ConnectFailsWithClearErrors) {
  FakeServer server;
  uint16_t port = server.port();
  // Starting a server and stopping it yields a port number that was free a moment ago and has no
  // listener now.
  server.stop();
  ClientConfig config;
  config.endpointUrl = "opc.tcp://127.0.0.1:" + std::to_string(port);
  Client refused(config);
  Error err = refused.connect();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused"),
            std::string::npos)
      << err.message();

  config.endpointUrl = "http://127.0.0.1:4840";
  Client badUrl(config);
  err = badUrl.connect();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("StatusBadTcpEndpointUrlInvalid"), std::string::npos) << err.message();

  FakeServer refusing;
  refusing.setHandler([](uint32_t typeId, ByteView) -> std::optional<FakeReply> {
    // The session is still created by the server itself; only its activation is refused, so the
    // error comes from the last step of setting it up.
    if (typeId != kActivate) return std::nullopt;
    ServiceFault fault;
    fault.responseHeader.serviceResult = StatusCode{status::BadIdentityTokenRejected};
    return FakeReply::respond(*encodeMessage(fault));
  });
  Client rejected(configFor(refusing));
  err = rejected.connect();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.status(), status::BadIdentityTokenRejected) << err.message();
  EXPECT_FALSE(rejected.connected());
}

// A service can fail in two forms: a normal response whose header carries a bad result, tested
// with the read, and a ServiceFault in place of the response, tested with the write.
TEST(ClientTest, ServiceFaultAndBadServiceResultBecomeStatusErrors) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
    // Used as a filter: what echoIds does not answer, such as the read made by connect, stays with
    // the server. Without this the bad result would already make connect fail.
    if (!echoIds(typeId, body)) return std::nullopt;
    ReadResponse response;
    response.responseHeader.serviceResult = StatusCode{status::BadNodeIdUnknown};
    return FakeReply::respond(*encodeMessage(response));
  });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  auto values = client.read({valueOf(1)}, TimestampsToReturn::Both);
  ASSERT_FALSE(values.ok());
  EXPECT_EQ(values.error().status(), status::BadNodeIdUnknown);
  // Also pins the text built by statusText: the "ID" spelling and the code in hex.
  EXPECT_NE(values.error().message().find("StatusBadNodeIDUnknown (0x80340000)"), std::string::npos)
      << values.error().message();
  // The handler leaves writes alone and the server has no write service, so it sends a
  // BadServiceUnsupported fault.
  auto written = client.write({WriteValue{NodeId(2, 1), AttributeId::Value, {}, {}}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().status(), status::BadServiceUnsupported) << "a ServiceFault in place of the response";
}

TEST(ClientTest, UnansweredRequestTimesOutAndTheChannelStaysUsable) {
  FakeServer server;
  std::atomic<int> reads{0};
  server.setHandler([&](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
    // The counter moves only for reads, as the type is tested first. Read 1 belongs to connect,
    // read 2 (id 7) stays unanswered and read 3 (id 8) is echoed.
    if (typeId == kRead && ++reads == 2) return FakeReply::silent();  // the first read is the namespace read
    return echoIds(typeId, body);
  });
  ClientConfig config = configFor(server);
  config.requestTimeout = 200ms;
  Client client(config);
  ASSERT_FALSE(client.connect());
  auto start = std::chrono::steady_clock::now();
  auto values = client.read({valueOf(7)}, TimestampsToReturn::Neither);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(values.ok());
  EXPECT_EQ(values.error().status(), status::BadTimeout);
  EXPECT_NE(values.error().message().find("StatusBadTimeout"), std::string::npos);
  // The full wait is 200 + 250 = 450 ms; the bound leaves 50 ms of slack. The upper bound is wide
  // so that a busy machine does not fail the test.
  EXPECT_GE(waited, 400ms) << "time-out plus 250 ms";
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(readOne(client, 8), 8u) << "a late or missing answer does not end the channel";
}

TEST(ClientTest, LostChannelWhileWaitingIsEofThenNotConnected) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
    auto echo = echoIds(typeId, body);
    // Only the test's own reads produce an echo, so the connection survives connect and drops on
    // the first read after it.
    if (echo) return FakeReply::drop();
    return std::nullopt;
  });
  ClientConfig config = configFor(server);
  // With re-connection on, the second read could find a new channel instead of the lost one.
  config.autoReconnect = false;
  Client client(config);
  ASSERT_FALSE(client.connect());
  auto values = client.read({valueOf(1)}, TimestampsToReturn::Neither);
  ASSERT_FALSE(values.ok());
  // The call that was waiting at the loss gets "EOF"; a call made after it gets the status
  // BadServerNotConnected.
  EXPECT_EQ(values.error().message(), "EOF");
  auto after = client.read({valueOf(1)}, TimestampsToReturn::Neither);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().status(), status::BadServerNotConnected);
  EXPECT_FALSE(client.connected());
}

TEST(ClientTest, ManyCallersInFlightEachGetTheirOwnAnswer) {
  FakeServer server;
  // A fixed seed gives the same sequence of delays in each run, though their assignment to
  // requests depends on thread timing.
  std::mt19937 random(7);
  std::mutex randomMutex;
  server.setHandler([&](uint32_t typeId, ByteView body) {
    std::lock_guard lock(randomMutex);
    // Answers arrive out of order.
    return echoIds(typeId, body, std::chrono::milliseconds(random() % 30));
  });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  constexpr int kThreads = 8;
  constexpr int kReadsEach = 25;
  std::atomic<int> correct{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kReadsEach; ++i) {
        // Unique across threads: thread 3 asks for 3010 in its tenth read (i = 9). An answer
        // handed to the wrong caller therefore shows as a wrong value. The + 1 avoids id 0.
        uint32_t id = static_cast<uint32_t>(t * 1000 + i + 1);
        if (readOne(client, id) == id) ++correct;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(correct.load(), kThreads * kReadsEach);
}

// The handler counts reads, so their order is fixed: 1 by connect, 2 answered late, 3 silent, 4
// the synchronous read of id 8, 5 dropped. Adding or removing a read shifts the later cases.
TEST(ClientTest, AsynchronousReadsGetAnswerTimeoutOrEofOnTheReceivingThread) {
  FakeServer server;
  std::atomic<int> reads{0};
  server.setHandler([&](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
    if (typeId != kRead) return std::nullopt;
    const int n = ++reads;                   // the first read is the namespace read
    if (n == 3) return FakeReply::silent();  // second asynchronous read: never answered
    if (n == 5) return FakeReply::drop();    // fourth: the connection is dropped
    // The 50 ms give readAsync time to return before the answer arrives, so the callback is seen
    // to run after the call.
    return echoIds(typeId, body, std::chrono::milliseconds(n == 2 ? 50 : 0));
  });
  ClientConfig config = configFor(server);
  config.requestTimeout = 200ms;
  config.autoReconnect = false;
  Client client(config);
  ASSERT_FALSE(client.connect());

  // An answer, after the call has returned, on another thread.
  AsyncOutcome answered;
  client.readAsync(shared({valueOf(5), valueOf(6)}), TimestampsToReturn::Neither, answered.callback());
  ASSERT_TRUE(answered.wait(5s));
  ASSERT_TRUE(answered.result->ok()) << answered.result->error().message();
  ASSERT_EQ((*answered.result)->size(), 2u);
  // Index 1 belongs to id 6, which shows that the values keep the order of the request.
  EXPECT_EQ(*(**answered.result)[1].value.get<uint32_t>(), 6u);
  EXPECT_NE(answered.thread, std::this_thread::get_id());

  // No answer: BadTimeout once the time-out plus 250 ms has passed, and the
  // channel stays usable.
  AsyncOutcome unanswered;
  const auto start = std::chrono::steady_clock::now();
  client.readAsync(shared({valueOf(7)}), TimestampsToReturn::Neither, unanswered.callback());
  ASSERT_TRUE(unanswered.wait(5s)) << "an unanswered asynchronous read must end";
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(unanswered.result->ok());
  EXPECT_EQ(unanswered.result->error().status(), status::BadTimeout);
  // 200 + 250 = 450 ms, less 10 ms for rounding in the timers.
  EXPECT_GE(waited, 440ms);
  // Besides showing that the channel still works, this is read number 4, which the handler's count
  // depends on.
  EXPECT_EQ(readOne(client, 8), 8u);

  // The connection is lost while the read waits: EOF; afterwards, not connected at once.
  AsyncOutcome lost;
  client.readAsync(shared({valueOf(9)}), TimestampsToReturn::Neither, lost.callback());
  ASSERT_TRUE(lost.wait(5s));
  ASSERT_FALSE(lost.result->ok());
  EXPECT_EQ(lost.result->error().message(), "EOF");
  AsyncOutcome after;
  client.readAsync(shared({valueOf(10)}), TimestampsToReturn::Neither, after.callback());
  // Checked without waiting: with no channel there is no receiving thread to answer, so the
  // callback must have run before readAsync returned.
  ASSERT_TRUE(after.result.has_value()) << "answered on the calling thread";
  EXPECT_EQ(after.result->error().status(), status::BadServerNotConnected);
}

// Records the receiving rounds it is told of.
class RoundLog final : public ReceiveRoundObserver {
 public:
  void roundBegins() override {
    std::lock_guard lock(mutex_);
    if (open_) ++faults_;  // a round that begins inside another
    open_ = true;
    thread_ = std::this_thread::get_id();
    ++begun_;
  }
  void roundEnds() override {
    std::lock_guard lock(mutex_);
    // Counts an end without a beginning and an end on a thread other than the one that began the
    // round.
    if (!open_ || thread_ != std::this_thread::get_id()) ++faults_;
    open_ = false;
    ++ended_;
  }
  // Whether this thread is inside a round.
  bool inRound() {
    // Both conditions are needed: while a round is open, a call from another thread must still get
    // false.
    std::lock_guard lock(mutex_);
    return open_ && thread_ == std::this_thread::get_id();
  }
  int begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  int faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::thread::id thread_;
  int begun_ = 0, ended_ = 0, faults_ = 0;
};

// Every callback that runs on the receiving thread runs inside a round,
// whether it brings an answer, a time-out or the channel's loss; a round
// never begins inside another and ends on its own thread.
TEST(ClientTest, CallbacksOnTheReceivingThreadRunInsideARound) {
  FakeServer server;
  std::atomic<int> reads{0};
  server.setHandler([&](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
    if (typeId != kRead) return std::nullopt;
    const int n = ++reads;                   // the first read is the namespace read
    if (n == 3) return FakeReply::silent();  // never answered
    if (n == 4) return FakeReply::drop();    // the connection is dropped
    return echoIds(typeId, body);
  });
  ClientConfig config = configFor(server);
  config.requestTimeout = 200ms;
  config.autoReconnect = false;
  Client client(config);
  ASSERT_FALSE(client.connect());
  auto rounds = std::make_shared<RoundLog>();
  // Registered after connect, so the log covers the rounds from here on and may start in the
  // middle of the receiving thread's work.
  client.observeReceiveRounds(rounds);

  struct Case {
    const char* name;
    bool ok;
  };
  // The order of the cases must match the handler's count: read 2 is answered, 3 times out and 4
  // loses the connection. The loss comes last because nothing re-connects afterwards.
  for (const Case& c : {Case{"answer", true}, Case{"time-out", false}, Case{"loss", false}}) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> inRound;
    bool ok = false;
    client.readAsync(shared({valueOf(1)}), TimestampsToReturn::Neither, [&](Result<std::span<const DataValue>> r) {
      // Asked before the local mutex is taken, so the log's mutex and this one are not held
      // together.
      const bool seen = rounds->inRound();
      std::lock_guard lock(mutex);
      inRound = seen;
      ok = r.ok();
      // Notified with the mutex held, so the waiting thread cannot leave the loop body and destroy
      // the condition variable during this call.
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The callback refers to locals of this iteration, so the test waits here for it to run before
    // they go out of scope.
    ASSERT_TRUE(done.wait_for(lock, 5s, [&] { return inRound.has_value(); })) << c.name;
    EXPECT_TRUE(*inRound) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
  // Without this, an observer that is never called would also show no faults.
  EXPECT_GT(rounds->begun(), 0);
  EXPECT_EQ(rounds->faults(), 0);
}

// Waits until `done` holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it is evaluated at least once even with a
  // timeout of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The receiving thread's heartbeat: it beats while the channel is idle, stands
// still while a callback holds the thread up, and reports no receiving thread
// before connect, while the client re-connects, and after close.
TEST(ClientTest, ReceiverHeartbeatBeatsWhileIdleAndStopsWhileTheThreadIsHeldUp) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  ClientConfig config = configFor(server);
  // A short pause between tries keeps the part with the stopped server quick.
  config.reconnectInterval = 200ms;
  Client client(config);
  EXPECT_FALSE(client.receiverHeartbeat().receiving);
  ASSERT_FALSE(client.connect());

  // Idle: no request in flight, yet at least one beat a second.
  const auto before = client.receiverHeartbeat();
  // At one beat a second, 2.5 s contain at least two beats wherever in the interval the wait
  // begins.
  std::this_thread::sleep_for(2500ms);
  const auto idle = client.receiverHeartbeat();
  EXPECT_TRUE(idle.receiving);
  EXPECT_GE(idle.beats, before.beats + 2);

  // A callback that does not return holds the receiving thread: no beats.
  std::mutex gate;
  // Held by the test from here on, so the callback below blocks on the gate until closed.unlock().
  std::unique_lock closed(gate);
  std::atomic<bool> entered{false};
  client.readAsync(shared({valueOf(1)}), TimestampsToReturn::Neither, [&](Result<std::span<const DataValue>>) {
    entered = true;
    std::lock_guard wait(gate);
  });
  // The count is taken only after the callback has been entered; before that the thread could
  // still add a beat.
  ASSERT_TRUE(eventually([&] { return entered.load(); }, 5s));
  const auto held = client.receiverHeartbeat();
  // Longer than the one second within which an idle channel beats, so a thread that is still
  // running would show itself.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(client.receiverHeartbeat().receiving);
  EXPECT_EQ(client.receiverHeartbeat().beats, held.beats);
  // Releases the receiving thread; the next line shows that its beats resume.
  closed.unlock();
  EXPECT_TRUE(eventually([&] { return client.receiverHeartbeat().beats > held.beats; }, 5s));

  // The server goes away: no receiving thread while the client tries again;
  // one again once it is back.
  server.stop();
  EXPECT_TRUE(eventually([&] { return !client.receiverHeartbeat().receiving; }, 10s));
  server.start();
  // A successful read proves that the new channel is in use, not merely that a connection was
  // made.
  ASSERT_TRUE(readSucceedsWithin(client, 15s));
  const auto back = client.receiverHeartbeat();
  EXPECT_TRUE(back.receiving);
  EXPECT_TRUE(eventually([&] { return client.receiverHeartbeat().beats > back.beats; }, 5s));

  client.close();
  EXPECT_FALSE(client.receiverHeartbeat().receiving);
}

TEST(ClientTest, ReconnectReactivatesTheExistingSession) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  server.dropConnection();
  // The first activation belongs to connect, so the second one can come only from the
  // re-connection.
  ASSERT_TRUE(server.waitFor(kActivate, 2, 10s)) << "the session is activated on the new channel";
  EXPECT_TRUE(readSucceedsWithin(client, 10s));
  auto seen = server.received();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kCreate), 1) << "no second session";
  // One Open per connection. The server's default token lifetime is an hour, so no renewal adds to
  // the count.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kOpen), 2);
}

TEST(ClientTest, ConnectionEventsTellTheConnectEachLossAndEachReconnection) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  std::mutex mutex;
  std::vector<ConnectionEvent> events;
  ClientConfig config = configFor(server);
  // The callback may run on a thread of the client's, so the list is written and copied under the
  // mutex.
  config.onConnectionEvent = [&](ConnectionEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  };
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return events;
  };
  Client client(config);
  ASSERT_FALSE(client.connect());
  // Checked without waiting: the event has to be delivered before connect() returns.
  EXPECT_EQ(seen(), std::vector<ConnectionEvent>{ConnectionEvent::Connected});

  for (int drop = 1; drop <= 2; ++drop) {
    server.dropConnection();
    // Counts are cumulative: the first drop waits for activation 2, the second for activation 3.
    ASSERT_TRUE(server.waitFor(kActivate, 1 + drop, 10s));
    // An activation seen by the server does not mean the client has finished re-connecting. A
    // successful read does, so the next drop hits a complete connection and gives its own pair of
    // events.
    ASSERT_TRUE(readSucceedsWithin(client, 10s));
  }
  EXPECT_EQ(seen(), (std::vector<ConnectionEvent>{ConnectionEvent::Connected, ConnectionEvent::Lost,
                                                  ConnectionEvent::Reconnected, ConnectionEvent::Lost,
                                                  ConnectionEvent::Reconnected}));
}

TEST(ClientTest, ServerRestartFailsCallsMeanwhileAndCreatesANewSession) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  ClientConfig config = configFor(server);
  config.reconnectInterval = 200ms;
  Client client(config);
  ASSERT_FALSE(client.connect());
  server.stop();
  // Done while the server is stopped, so the client cannot re-activate its session in between.
  server.forgetSessions();
  // Waits for the client to notice the loss, but not for ever; the read below should meet a client
  // without a connection.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (client.connected() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  auto meanwhile = client.read({valueOf(1)}, TimestampsToReturn::Neither);
  ASSERT_FALSE(meanwhile.ok());
  // Both outcomes are valid, depending on whether the call starts after the loss or is caught by
  // it.
  EXPECT_TRUE(meanwhile.error().status() == status::BadServerNotConnected || meanwhile.error().message() == "EOF")
      << meanwhile.error().message();

  server.start();
  EXPECT_TRUE(readSucceedsWithin(client, 15s));
  auto seen = server.received();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kCreate), 2) << "the refused session is replaced";
  // One activation at connect, one refused for the forgotten session and one for its replacement
  // make 3; further tries may add more.
  EXPECT_GE(std::count(seen.begin(), seen.end(), kActivate), 3) << "re-activation was tried first";
}

// Whether a Read request is the client's namespace-array read (i=2255 first).
bool isNamespaceRead(uint32_t typeId, ByteView body) {
  // The type is tested first, so bodies of other requests are not decoded as a read.
  if (typeId != kRead) return false;
  auto request = decodeMessage<ReadRequest>(body);
  return request.ok() && !request->nodesToRead.empty() && request->nodesToRead[0].nodeId == NodeId(0, 2255);
}

// The namespace read right after the session's activation on the new
// connection fails: the session activated there is kept and re-activated by
// the next try, so the server never holds two sessions of this client.
TEST(ClientTest, ReconnectKeepsOneSessionWhenTheNamespaceReadFails) {
  struct Case {
    const char* name;
    bool serverRestarts;  // forgets the first session: the re-connection creates one
    long creates;
  };
  for (const Case& c : {Case{"session re-activated", false, 1}, Case{"server restarted", true, 2}}) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    std::atomic<bool> failNamespaceRead{false};
    server.setHandler([&](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
      // exchange(false) runs only for a namespace read and clears the flag in the same step, so
      // exactly one such read fails and the next try succeeds.
      if (isNamespaceRead(typeId, body) && failNamespaceRead.exchange(false)) {
        ServiceFault fault;
        fault.responseHeader.serviceResult = StatusCode{status::BadInternalError};
        return FakeReply::respond(*encodeMessage(fault));
      }
      return echoIds(typeId, body);
    });
    Client client(configFor(server));
    ASSERT_FALSE(client.connect());
    // Set after connect, whose own namespace read has to succeed.
    failNamespaceRead = true;
    if (c.serverRestarts) {
      server.stop();
      // Forgotten between stop and start, so the client's first try on the new connection already
      // meets a server without its session.
      server.forgetSessions();
      server.start();
    } else {
      server.dropConnection();
    }
    EXPECT_TRUE(readSucceedsWithin(client, 15s));
    EXPECT_FALSE(failNamespaceRead) << "the namespace read after the activation failed once";
    auto seen = server.received();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kCreate), c.creates);
    // Holds in the restart case as well: two sessions are created, but the first is forgotten
    // before the second exists.
    EXPECT_EQ(server.mostSessionsHeld(), 1u) << "a session was left behind";
    client.close();
    EXPECT_EQ(server.sessionsHeld(), 0u) << "the session is closed at the end";
  }
}

TEST(ClientTest, LargeMessagesAreChunkedBothWays) {
  FakeServer::Options options;
  // With 8192 bytes per chunk, about 30 kB take roughly four chunks, so both splitting and
  // reassembly are exercised in each direction.
  options.receiveBufferSize = 8192;
  options.sendBufferSize = 8192;
  FakeServer server(options);
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  std::vector<ReadValueId> items;
  for (uint32_t i = 1; i <= 3000; ++i) items.push_back(valueOf(i));  // about 30 kB each way
  auto values = client.read(items, TimestampsToReturn::Neither);
  ASSERT_TRUE(values.ok()) << values.error().message();
  ASSERT_EQ(values->size(), items.size());
  for (uint32_t i = 0; i < 3000; ++i) {
    const auto* v = (*values)[i].value.get<uint32_t>();
    // Ids start at 1, so position i must hold i + 1; a chunk lost or put together in the wrong
    // order would break the sequence.
    ASSERT_TRUE(v != nullptr && *v == i + 1) << "value " << i;
  }
}

TEST(ClientTest, RequestBeyondServerLimitsFailsAloneWithoutEndingTheChannel) {
  FakeServer::Options options;
  options.receiveBufferSize = 8192;
  // Two chunks of 8192 bytes hold at most 16384, well below the 30 kB or so that 3000 items need.
  options.maxChunkCount = 2;
  FakeServer server(options);
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  std::vector<ReadValueId> items;
  for (uint32_t i = 1; i <= 3000; ++i) items.push_back(valueOf(i));
  auto values = client.read(items, TimestampsToReturn::Neither);
  ASSERT_FALSE(values.ok());
  EXPECT_EQ(values.error().status(), status::BadRequestTooLarge);
  // The refused request must leave no trace on the channel: an ordinary read still gets its
  // answer.
  EXPECT_EQ(readOne(client, 5), 5u);
}

// A server that sends chunks for requests the client never made (40 request
// IDs, 256 KiB each, before every answer): they are dropped as they come,
// and the awaited answers arrive on the same channel.
TEST(ClientTest, ChunksForRequestsNeverSentAreDroppedAndTheChannelGoesOn) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) {
    auto reply = echoIds(typeId, body);
    if (reply) {
      // 40 IDs with 4 full chunks each are 160 chunks, about 10 MiB, before each answer. None of
      // these messages is ever finished, so a client that stored them would keep growing.
      for (uint32_t id = 0; id < 40; ++id) reply->strays.push_back({900000 + id, 4});
    }
    return reply;
  });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(readOne(client, id), id);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(server.connectionsAccepted(), 1u) << "the channel was never lost";
}

// Gives the first 8 bytes of a chunk: three letters for the message type, one for the chunk type,
// then the size with the lowest byte first. Size 40 becomes 28 00 00 00. `type` must have at least
// four characters.
Bytes chunkHeaderBytes(const char* type, uint32_t size) {
  Bytes b(type, type + 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return b;
}

// Each case sends its bytes in place of the answer to a read; the client must give up the channel,
// and the waiting call must end with an error.
TEST(ClientTest, HostileChunksEndTheChannelNeverTheProcess) {
  struct Case {
    const char* name;
    Bytes raw;
  };
  Bytes shortMsg = chunkHeaderBytes("MSGF", 20);
  // The announced size matches the bytes sent, so the chunk passes as a frame and fails only when
  // its further headers are read.
  shortMsg.resize(20, 0);
  Bytes unknownToken = chunkHeaderBytes("MSGF", 40);
  // Long enough to reach the token check instead of failing on length like the case above. The
  // fake server numbers its tokens from 1, so 0 was never issued.
  unknownToken.resize(40, 0);
  unknownToken[8] = 7;  // our channel, token 0 is unknown
  const Case cases[] = {
      {"size beyond the negotiated chunk size", chunkHeaderBytes("MSGF", 0xFFFFFFF0u)},
      {"size below the header", chunkHeaderBytes("MSGF", 4)},
      {"unknown message type", chunkHeaderBytes("XYZF", 16)},
      {"unknown chunk type", chunkHeaderBytes("MSGX", 16)},
      {"chunk shorter than its headers", shortMsg},
      {"unknown token", unknownToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each case, since each one ends its channel.
    FakeServer server;
    Bytes raw = c.raw;
    server.setHandler([raw](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
      if (echoIds(typeId, body)) return FakeReply::rawBytes(raw);
      return std::nullopt;
    });
    ClientConfig config = configFor(server);
    // Keeps the client down after the loss, so connected() below cannot become true again through
    // a new connection.
    config.autoReconnect = false;
    Client client(config);
    ASSERT_FALSE(client.connect());
    auto values = client.read({valueOf(1)}, TimestampsToReturn::Neither);
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error().message(), "EOF");
    EXPECT_FALSE(client.connected());
  }
}

TEST(ClientTest, TokenIsRenewedBeforeItExpires) {
  FakeServer::Options options;
  options.revisedLifetimeMs = 1000;  // renewal after 750 ms
  FakeServer server(options);
  server.setHandler([](uint32_t typeId, ByteView body) { return echoIds(typeId, body); });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  // The first Open comes from connect and the other two are renewals, which shows that a renewed
  // token is renewed in its turn. At 750 ms each this takes about 1.5 s.
  ASSERT_TRUE(server.waitFor(kOpen, 3, 15s));
  EXPECT_EQ(readOne(client, 9), 9u) << "answers under the renewed token are accepted";
  EXPECT_EQ(server.connectionsAccepted(), 1u) << "renewal keeps the connection";
}

TEST(ClientTest, CloseIsBoundedWhenTheServerIsSilent) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView) -> std::optional<FakeReply> {
    if (typeId == kCloseSession) return FakeReply::silent();
    return std::nullopt;
  });
  Client client(configFor(server));
  ASSERT_FALSE(client.connect());
  auto start = std::chrono::steady_clock::now();
  // The server never answers the CloseSession, so only this limit lets the call return; the 3 s
  // allow for a busy machine.
  client.close(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The request was sent even though no answer came: the limit shortens the wait, it does not skip
  // the close.
  EXPECT_TRUE(server.waitFor(kCloseSession, 1, 5s));
  auto after = client.read({valueOf(1)}, TimestampsToReturn::Neither);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().status(), status::BadServerNotConnected);
}

// A stop while connect() waits for the namespace read: the session created
// and activated moments before is closed on the link being set up.
TEST(ClientTest, CloseDuringConnectClosesTheSessionBeingSetUp) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
    // Silence here holds connect() at its last step, with the session already created and
    // activated.
    if (isNamespaceRead(typeId, body)) return FakeReply::silent();
    return std::nullopt;
  });
  Client client(configFor(server));
  // Written by the connecting thread and read only after the join, so it needs no lock.
  std::optional<Error> connected;
  std::thread connecting([&] { connected = client.connect(); });
  ASSERT_TRUE(server.waitFor(kRead, 1, 10s));
  // The read follows the activation, so the session must exist by now; otherwise the check for 0
  // at the end would prove nothing.
  ASSERT_EQ(server.sessionsHeld(), 1u);
  auto start = std::chrono::steady_clock::now();
  // Called while connect() is still waiting on the other thread, so it must both close the session
  // and make that call return.
  client.close(500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  connecting.join();
  ASSERT_TRUE(connected.has_value());
  EXPECT_TRUE(*connected) << "connect fails once closed";
  EXPECT_EQ(server.sessionsHeld(), 0u) << "the session was left open";
  EXPECT_FALSE(client.connected());
}

TEST(ClientTest, GetEndpointsUsesATemporaryConnectionWithoutSession) {
  FakeServer server;
  server.setHandler([](uint32_t typeId, ByteView) -> std::optional<FakeReply> {
    if (typeId != GetEndpointsRequest::kBinaryEncodingId) return std::nullopt;
    GetEndpointsResponse response;
    EndpointDescription secured;
    secured.endpointUrl = "opc.tcp://plc:4840";
    secured.securityMode = MessageSecurityMode::SignAndEncrypt;
    secured.securityPolicyUri = kSecurityPolicyBasic256Sha256Uri;
    secured.securityLevel = 3;
    secured.serverCertificate = {1, 2, 3};
    secured.userIdentityTokens = {UserTokenPolicy{"user", UserTokenType::UserName, "", "", ""}};
    // The first entry has only default values. The second has distinct ones, so the checks on
    // index 1 show that the fields were really decoded.
    response.endpoints = {EndpointDescription{}, secured};
    return FakeReply::respond(*encodeMessage(response));
  });
  auto endpoints = getEndpoints(server.url(), 5s);
  ASSERT_TRUE(endpoints.ok()) << endpoints.error().message();
  ASSERT_EQ(endpoints->size(), 2u);
  EXPECT_EQ((*endpoints)[1].securityMode, MessageSecurityMode::SignAndEncrypt);
  EXPECT_EQ((*endpoints)[1].userIdentityTokens.at(0).policyId, "user");
  // The temporary channel is closed properly and not just dropped; the message may arrive after
  // getEndpoints has returned.
  EXPECT_TRUE(server.waitFor(kCloseChannel, 1, 5s));
  auto seen = server.received();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kCreate), 0);
}

}  // namespace
}  // namespace opcua
