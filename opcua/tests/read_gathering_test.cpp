// Reads started in one SendBurst leave as few Read requests as the bounds
// allow, and each caller still gets its own results, or the request's error.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "client_fake_server.h"
#include "client_test_support.h"
#include "opcua/client.h"
#include "opcua/send_burst.h"
#include "opcua/status_codes.h"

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

// The gateway's reads (namespace 2) the server received: their item counts,
// in order. The answers come from `answer`, or echo the node IDs.
class RecordingServer {
 public:
  explicit RecordingServer(FakeServer::Options options = {}) : server(options) {
    server.setHandler([this](uint32_t typeId, ByteView body) -> std::optional<FakeReply> {
      auto echoed = echoIds(typeId, body);
      if (!echoed) return std::nullopt;
      auto request = decodeMessage<ReadRequest>(body);
      std::lock_guard lock(mutex_);
      counts_.push_back(request->nodesToRead.size());
      if (!answers_.empty()) {
        FakeReply reply = std::move(answers_.front());
        answers_.erase(answers_.begin());
        return reply;
      }
      return echoed;
    });
  }
  // The next Reads are answered with `replies`, one each, before echoing again.
  void answerNext(std::vector<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(replies);
  }
  std::vector<size_t> takeCounts() {
    std::lock_guard lock(mutex_);
    return std::exchange(counts_, {});
  }

  FakeServer server;

 private:
  std::mutex mutex_;
  std::vector<size_t> counts_;
  std::vector<FakeReply> answers_;
};

// Reads lists of the given sizes (node IDs numbered on from `first`) in one
// burst and waits for every outcome.
std::vector<std::unique_ptr<AsyncOutcome>> readInOneBurst(Client& client, const std::vector<uint32_t>& sizes,
                                                          uint32_t first = 1) {
  std::vector<std::unique_ptr<AsyncOutcome>> outcomes;
  {
    SendBurst burst;
    for (uint32_t size : sizes) {
      std::vector<ReadValueId> items;
      for (uint32_t i = 0; i < size; ++i) items.push_back(valueOf(first++));
      outcomes.push_back(std::make_unique<AsyncOutcome>());
      client.readAsync(shared(items), TimestampsToReturn::Both, outcomes.back()->callback());
    }
  }
  for (auto& outcome : outcomes) EXPECT_TRUE(outcome->wait(5s)) << "a read was never answered";
  return outcomes;
}

// Each outcome holds its own nodes' values: consecutive IDs from `first`.
void expectOwnValues(const std::vector<std::unique_ptr<AsyncOutcome>>& outcomes, const std::vector<uint32_t>& sizes,
                     uint32_t first = 1) {
  for (size_t r = 0; r < outcomes.size(); ++r) {
    SCOPED_TRACE("read " + std::to_string(r));
    const auto& result = *outcomes[r]->result;
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_EQ(result->size(), sizes[r]);
    for (const DataValue& value : *result) {
      const auto* id = value.value.get<uint32_t>();
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(*id, first++);
    }
  }
}

TEST(ReadGathering, ReadsOfOneBurstLeaveInOneRequestAndEachGetsItsOwnResults) {
  RecordingServer recording;
  Client client(configFor(recording.server));
  ASSERT_FALSE(client.connect());
  const std::vector<uint32_t> sizes = {2, 1, 3, 1};
  auto outcomes = readInOneBurst(client, sizes);
  expectOwnValues(outcomes, sizes);
  EXPECT_EQ(recording.takeCounts(), std::vector<size_t>{7});

  // Outside a burst every read is a request of its own.
  AsyncOutcome alone;
  client.readAsync(shared({valueOf(1), valueOf(2)}), TimestampsToReturn::Both, alone.callback());
  ASSERT_TRUE(alone.wait(5s));
  EXPECT_EQ(recording.takeCounts(), std::vector<size_t>{2});
}

TEST(ReadGathering, AGatheredRequestStaysWithinTheServersMaxNodesPerRead) {
  FakeServer::Options options;
  options.maxNodesPerRead = 5;
  RecordingServer recording(options);
  Client client(configFor(recording.server));
  ASSERT_FALSE(client.connect());
  // 2 + 2 fit; the third 2 would pass 5 and starts the next request; 5
  // reaches the bound alone and leaves at once, alone; the last two 2s
  // leave together when the burst ends.
  const std::vector<uint32_t> sizes = {2, 2, 2, 5, 2};
  auto outcomes = readInOneBurst(client, sizes);
  expectOwnValues(outcomes, sizes);
  EXPECT_EQ(recording.takeCounts(), (std::vector<size_t>{4, 5, 4}));
}

// A request that waits for its answer, sent on the same thread inside the
// burst, sends the gathered reads ahead of itself rather than leaving them
// until the burst ends.
TEST(ReadGathering, AWaitingRequestSendsTheReadsGatheredBeforeIt) {
  RecordingServer recording;
  // Made before the client, so that they outlive its callbacks however the test ends.
  std::vector<std::unique_ptr<AsyncOutcome>> outcomes;
  outcomes.push_back(std::make_unique<AsyncOutcome>());
  outcomes.push_back(std::make_unique<AsyncOutcome>());
  Client client(configFor(recording.server));
  ASSERT_FALSE(client.connect());
  {
    SendBurst burst;
    client.readAsync(shared({valueOf(1), valueOf(2)}), TimestampsToReturn::Both, outcomes[0]->callback());
    client.readAsync(shared({valueOf(3)}), TimestampsToReturn::Both, outcomes[1]->callback());
    auto waited = client.read({valueOf(4)}, TimestampsToReturn::Both);
    ASSERT_TRUE(waited.ok()) << waited.error().message();
    for (auto& outcome : outcomes)
      ASSERT_TRUE(outcome->wait(5s)) << "the gathered reads must not wait for the burst's end";
  }
  expectOwnValues(outcomes, {2, 1});
  EXPECT_EQ(recording.takeCounts(), (std::vector<size_t>{3, 1}));
}

// A read that the end of a burst answers at once (no session) may start
// another from its callback: that one is answered too, not dropped.
TEST(ReadGathering, AReadStartedByACallbackAtTheBurstsEndIsAnswered) {
  FakeServer server;
  Client client(configFor(server));  // never connected
  AsyncOutcome second;
  AsyncOutcome first;
  auto startSecond = first.callback();
  {
    SendBurst burst;
    client.readAsync(shared({valueOf(1)}), TimestampsToReturn::Both, [&](Result<std::span<const DataValue>> result) {
      startSecond(result);
      client.readAsync(shared({valueOf(2)}), TimestampsToReturn::Both, second.callback());
    });
  }
  for (AsyncOutcome* outcome : {&first, &second}) {
    ASSERT_TRUE(outcome->result.has_value()) << "answered on this thread when the burst ended";
    EXPECT_EQ(outcome->result->error().status(), status::BadServerNotConnected);
  }
}

TEST(ReadGathering, AFailedRequestAnswersEachReadAndARefusalForSizeEndsGathering) {
  RecordingServer recording;
  Client client(configFor(recording.server));
  ASSERT_FALSE(client.connect());
  auto fault = [](uint32_t code) {
    ReadResponse response;
    response.responseHeader.serviceResult = StatusCode{code};
    return FakeReply::respond(*encodeMessage(response));
  };
  auto expectEach = [](const std::vector<std::unique_ptr<AsyncOutcome>>& outcomes, uint32_t code) {
    for (const auto& outcome : outcomes) {
      ASSERT_FALSE(outcome->result->ok());
      EXPECT_EQ(outcome->result->error().status(), code) << outcome->result->error().message();
    }
  };

  // Too few results: each read fails, none gets another's values.
  ReadResponse tooFew;
  tooFew.results.resize(2);
  recording.answerNext({FakeReply::respond(*encodeMessage(tooFew))});
  expectEach(readInOneBurst(client, {2, 1}), status::BadUnknownResponse);
  // A bad service result for the whole: each read gets it; gathering goes on.
  recording.answerNext({fault(status::BadInternalError)});
  expectEach(readInOneBurst(client, {2, 1}), status::BadInternalError);
  EXPECT_EQ(recording.takeCounts(), (std::vector<size_t>{3, 3}));

  // Refused for its size: each read gets the refusal, and from then on the
  // reads of a burst leave one by one.
  recording.answerNext({fault(status::BadTooManyOperations)});
  expectEach(readInOneBurst(client, {2, 1}), status::BadTooManyOperations);
  const std::vector<uint32_t> sizes = {2, 1};
  expectOwnValues(readInOneBurst(client, sizes), sizes);
  EXPECT_EQ(recording.takeCounts(), (std::vector<size_t>{3, 2, 1}));
}

}  // namespace
}  // namespace opcua
