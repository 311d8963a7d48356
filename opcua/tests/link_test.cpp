// One link against the scripted loopback server: what runs when a send
// fails half-way.
#include "client/link.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client_fake_server.h"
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

}  // namespace
}  // namespace opcua
