// NewMqttClient: the start-up's broker connection, from the process-wide
// settings. Kept apart so programs that build their own clients do not need
// the settings store.
#include "broker/mqtt_client.h"
#include "configs/config_paths.h"

namespace velmora {

Result<std::shared_ptr<MqttClient>> NewMqttClient() {
  return newMqttClient(GlobalConfigInstance, GetConfigPath());
}

}  // namespace velmora
