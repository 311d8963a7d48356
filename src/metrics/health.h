// The answer of /healthz: whether the gateway can do its work now.
#pragma once

#include <string>

namespace velmora::metrics {

struct HealthAnswer {
  int status = 200;  // 200 or 503
  std::string body;  // one line of JSON, without the line end
};

// 200 {"status":"ok"} while both connections are up; otherwise 503 with the
// reason, e.g. {"status":"unavailable","reason":"MQTT broker not connected"}.
HealthAnswer health(bool opcuaConnected, bool mqttConnected);

}  // namespace velmora::metrics
