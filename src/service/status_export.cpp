#include "service/status_export.h"

#include <chrono>

#include "data/opcua/time_text.h"
#include "data/opcua/value_text.h"
#include "service/node_failure.h"
#include "service/status_response.h"
#include "utils/clip_text.h"
#include "utils/key_for_value.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

constexpr int64_t kSystemNodeMax = 32767;  // the system node is an Int16

// True when the error stops the process: the cycle then ends at once.
bool stopsTheProcess(const char* context, const Error& error) {
  if (!isNodeUnreachableError(error)) return false;
  exitOnNodeUnreachable(context, error);
  return true;
}

enum class Next { Pause, NoPause, Stop };

// Asks for the status of one named system and publishes it. Returns whether
// the pause before the next system applies, or that the process stops.
Next askStatus(const ActivityHandles& handles, const PublishingStatusConfig& config, const std::string& name,
               int64_t number) {
  const PublishingStatusBindings& nodes = config.bindings;
  // The status request goes on whatever these writes answer: a request the
  // controller did not get shows as a missing or failed answer below, which
  // is logged, and a failed write request has been logged by WriteValue.
  (void)handles.nodes->writeValue(nodes.systemNodeId, opcua::Variant::scalar(static_cast<int16_t>(number)));
  (void)handles.nodes->writeValue(nodes.requestStatusNodeId, opcua::Variant::scalar(kRequestIdle));
  (void)handles.nodes->writeValue(nodes.requestStatusNodeId, opcua::Variant::scalar(kRequestRaised));

  auto [code, error] = listenStatusResponse(*handles.nodes, *handles.clock, nodes.requestStatusNodeId);
  metrics::countHandshake(metrics::HandshakeKind::Status, handshakeOutcome(code));
  if (error) {
    log().errorf("Error waiting for controlsystem response: %s", error.message().c_str());
    if (stopsTheProcess("ExportStatus.listenStatusResponse", error)) return Next::Stop;
  }

  if (code == kAnswerAccepted) {
    Result<opcua::Variant> value = handles.nodes->readValue(nodes.statusValueNodeId);
    if (!value) {
      log().errorf("Error reading value: %s", value.error().message().c_str());
      if (stopsTheProcess("ExportStatus.ReadValue", value.error())) return Next::Stop;
      return Next::NoPause;
    }
    log().infof("Result value for key %s: %s", name.c_str(), clipText(valueText(*value)).c_str());
    JsonObject message;
    message["timestamp"] = localRfc3339(handles.clock->wallNow());
    message[name] = *value;  // a system named "timestamp" replaces the time
    if (Error published = handles.publisher->publish(config.topic, message)) {
      log().errorf("Error publishing value %s", published.message().c_str());
    }
  } else if (code == kAnswerRejected) {
    log().warnf("Controlsystem rejected");
  } else {
    log().warnf("Controlsystem did not respond in time, Status: %u", static_cast<unsigned>(code));
    log().warnf("Value was not read for key %s", name.c_str());
  }
  return Next::Pause;
}

}  // namespace

void runStatusCycle(const ActivityHandles& handles, const PublishingStatusConfig& config,
                    const SystemMapping& mapping) {
  const std::string& lengthNode = config.bindings.systemLengthNodeId;
  Result<std::vector<uint32_t>> dimensions = handles.nodes->readArrayDimensions(lengthNode);
  if (!dimensions) {
    log().errorf("Error reading value: %s", dimensions.error().message().c_str());
    (void)stopsTheProcess("ExportStatus.ReadArrayDimensions", dimensions.error());  // the cycle ends either way
    return;
  }
  if (dimensions->empty()) {
    log().errorf("Error reading value: system-length node %s reports no array dimensions", lengthNode.c_str());
    return;
  }

  const int64_t systems = (*dimensions)[0];
  if (systems > kSystemNodeMax) {
    log().errorf(
        "Error reading value: system-length node %s reports %lld systems, more than the 32767 an Int16 system number can name",
        lengthNode.c_str(), static_cast<long long>(systems));
    return;
  }
  for (int64_t number = 1; number <= systems; ++number) {
    auto [name, found] = keyForValue(mapping, number);
    if (!found) {
      log().debugf("no key found for value %lld\n", static_cast<long long>(number));
      continue;
    }
    log().debugf("Key %s found for value %lld", name.c_str(), static_cast<long long>(number));
    const Next next = askStatus(handles, config, name, number);
    if (next == Next::Stop) return;
    if (next == Next::Pause) handles.clock->sleepFor(std::chrono::seconds(1));
  }
}

}  // namespace velmora
