// The PUBLISH packets the connection writes itself, byte for byte, and the
// messages it refuses as libmosquitto would.
#include "broker/publish_packet.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <string>

namespace velmora {
namespace {

std::string packetOf(std::string_view topic, std::string_view payload) {
  std::string out = "before";  // appended, never replaced
  appendPublishPacket(out, topic, payload);
  EXPECT_EQ(out.substr(0, 6), "before");
  return out.substr(6);
}

TEST(PublishPacket, QosZeroNotRetainedWithTheTopicAndPayload) {
  EXPECT_EQ(packetOf("a/b", "{}"), std::string("\x30\x07\x00\x03"
                                               "a/b{}",
                                               9));
  EXPECT_EQ(packetOf("t", ""), std::string("\x30\x03\x00\x01t", 5));
}

// The remaining length takes one byte up to 127, two up to 16,383, three up
// to 2,097,151, lowest seven bits first.
TEST(PublishPacket, RemainingLengthAtEachByteBoundary) {
  struct Case {
    size_t remaining;
    std::string lengthBytes;
  };
  const Case cases[] = {
      {127, "\x7f"},
      {128, std::string("\x80\x01", 2)},
      {16'383, "\xff\x7f"},
      {16'384, std::string("\x80\x80\x01", 3)},
      {2'097'151, "\xff\xff\x7f"},
      {2'097'152, std::string("\x80\x80\x80\x01", 4)},
  };
  for (const auto& c : cases) {
    const std::string payload(c.remaining - 2 - 1, 'x');  // topic "t" and its length
    const std::string packet = packetOf("t", payload);
    EXPECT_EQ(packet.substr(1, c.lengthBytes.size()), c.lengthBytes) << c.remaining;
    EXPECT_EQ(packet.size(), 1 + c.lengthBytes.size() + c.remaining) << c.remaining;
    EXPECT_EQ(packet.substr(1 + c.lengthBytes.size(), 3), std::string("\x00\x01t", 3)) << c.remaining;
  }
}

TEST(PublishPacket, RefusesWhatMosquittoPublishRefuses) {
  struct Case {
    std::string topic;
    size_t payload;
    int expected;
  };
  const Case cases[] = {
      {"values/group1", 100, MOSQ_ERR_SUCCESS},
      {std::string(65'535, 't'), 0, MOSQ_ERR_SUCCESS},
      {"", 0, MOSQ_ERR_INVAL},
      {"values/+", 0, MOSQ_ERR_INVAL},
      {"values/#", 0, MOSQ_ERR_INVAL},
      {"values/\xff", 0, MOSQ_ERR_MALFORMED_UTF8},
      {std::string(65'536, 't'), 0, MOSQ_ERR_MALFORMED_UTF8},
      {"t", 268'435'455 - 3, MOSQ_ERR_SUCCESS},
      {"t", 268'435'455 - 2, MOSQ_ERR_PAYLOAD_SIZE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkPublish(c.topic, c.payload), c.expected) << c.topic.substr(0, 20) << " " << c.payload;
  }
}

}  // namespace
}  // namespace velmora
