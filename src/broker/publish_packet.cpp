#include "broker/publish_packet.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace velmora {
namespace {

constexpr size_t kMaxTopic = 65'535;  // its length is sent in two bytes

}  // namespace

int checkPublish(std::string_view topic, size_t payloadSize) {
  if (topic.empty()) return MOSQ_ERR_INVAL;
  if (topic.size() > kMaxTopic || mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) != 0) {
    return MOSQ_ERR_MALFORMED_UTF8;
  }
  if (payloadSize > MQTT_MAX_PAYLOAD - 2 - topic.size()) return MOSQ_ERR_PAYLOAD_SIZE;
  if (mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS) return MOSQ_ERR_INVAL;
  return MOSQ_ERR_SUCCESS;
}

void appendPublishPacket(std::string& out, std::string_view topic, std::string_view payload) {
  out.push_back(static_cast<char>(CMD_PUBLISH));  // QoS 0, not retained, not a duplicate
  // The remaining length, seven bits a byte, lowest first.
  size_t remaining = 2 + topic.size() + payload.size();
  do {
    auto digit = static_cast<unsigned char>(remaining % 128);
    remaining /= 128;
    if (remaining > 0) digit |= 0x80;
    out.push_back(static_cast<char>(digit));
  } while (remaining > 0);
  out.push_back(static_cast<char>(topic.size() >> 8));
  out.push_back(static_cast<char>(topic.size() & 0xff));
  out.append(topic);
  out.append(payload);
}

}  // namespace velmora
