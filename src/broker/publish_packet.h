// The MQTT 3.1 / 3.1.1 PUBLISH packet of a QoS 0 message that is not
// retained: what MqttConnection writes itself on a connection without TLS.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// 0, or the libmosquitto error code (MOSQ_ERR_…) for a message that
// mosquitto_publish would refuse: an empty topic, one with a wildcard, one
// that is not UTF-8 or is longer than 65,535 bytes, or a payload larger than
// MQTT allows.
int checkPublish(std::string_view topic, size_t payloadSize);

// Appends the packet to `out`; the message must have passed checkPublish.
void appendPublishPacket(std::string& out, std::string_view topic, std::string_view payload);

}  // namespace velmora
