// Gathers what is published on an OPC UA receiving thread during one of its
// rounds (the responses one read from the server brought, with the reads'
// callbacks that decode them and publish their messages) and hands it to the
// broker in one write when the round ends. No message waits for anything but
// the rest of its round.
#pragma once

#include <memory>

#include "broker/mqtt_client.h"
#include "opcua/client.h"

namespace velmora {

class PublishBatching final : public opcua::ReceiveRoundObserver {
 public:
  explicit PublishBatching(std::weak_ptr<MqttClient> mqtt) : mqtt_(std::move(mqtt)) {}
  void roundBegins() override;
  void roundEnds() override;

 private:
  std::weak_ptr<MqttClient> mqtt_;
};

}  // namespace velmora
