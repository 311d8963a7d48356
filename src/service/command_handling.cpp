#include "service/command_handling.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "data/opcua/value_text.h"
#include "opcua/error.h"
#include "service/node_failure.h"
#include "service/status_response.h"
#include "utils/clip_text.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

constexpr double kInt16Min = -32768;
constexpr double kInt16Max = 32767;

// A short description of a command value that is not a number. Never
// serialises nested values: a hostile payload may nest very deeply.
std::string describe(const Json& value) {
  constexpr size_t kMaxText = 64;
  switch (value.type()) {
    case Json::value_t::string: return "the string \"" + clipText(value.get_ref<const std::string&>(), kMaxText) + "\"";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "the number " + floatText(value.get<double>());
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return value.type_name();
  }
}

// The command for system `name` (number `number`) with value `value`; false
// (and a warning) when it is none that the nodes can take.
bool makeCommand(const std::string& name, int64_t number, const Json& value, Command& command) {
  if (!value.is_number()) {
    log().warnf("Command for system %s is not a number but %s; nothing written", name.c_str(), describe(value).c_str());
    return false;
  }
  const double code = value.get<double>();
  const std::string codeText = floatText(code);
  log().debugf("Binding System %s matched with SystemNumber %lld with value: %s", name.c_str(),
               static_cast<long long>(number), codeText.c_str());
  if (number < kInt16Min || number > kInt16Max) {
    log().warnf(
        "System %s has the number %lld, which does not fit the Int16 of the system node; command %s not written",
        name.c_str(), static_cast<long long>(number), codeText.c_str());
    return false;
  }
  const double truncated = std::trunc(code);
  if (!(truncated >= kInt16Min && truncated <= kInt16Max)) {  // also NaN
    log().warnf("Command %s for system %s does not fit the Int16 of the command node; nothing written",
                codeText.c_str(), name.c_str());
    return false;
  }
  command.system = name;
  command.number = static_cast<int16_t>(number);
  command.code = static_cast<int16_t>(truncated);
  command.codeText = codeText;
  return true;
}

// The payload as a JSON object; an empty object (and the error line) for
// anything else. The literal null is an empty object without an error.
Json decodeMessage(const std::string& payload) {
  Json document;
  try {
    document = Json::parse(payload);
  } catch (const Json::exception& e) {
    // The parser's message may quote the payload.
    log().errorf("Error decoding JSON: %s", clipText(e.what()).c_str());
    return Json::object();
  }
  if (document.is_null()) return Json::object();
  if (!document.is_object()) {
    log().errorf("Error decoding JSON: cannot decode %s into an object of system names and commands",
                 describe(document).c_str());
    return Json::object();
  }
  return document;
}

// Writes `value` into `nodeId`. The failure's text when the write was not
// made or the server refused it (a bad status); empty when it was written.
std::string writeFailure(NodeAccess& access, const std::string& nodeId, const opcua::Variant& value) {
  auto [status, error] = access.writeValue(nodeId, value);
  if (error) return error.message();
  if ((status & 0x80000000u) != 0) return opcua::Error::fromStatus(status).message();
  return {};
}

}  // namespace

std::vector<Command> decodeCommandMessage(const Binding& nodes, const SystemMapping& mapping, const std::string& topic,
                                          const std::string& payload, Clock::TimePoint received) {
  std::vector<Command> commands;
  try {
    const Json message = decodeMessage(payload);
    log().log(logger::Level::Info, "Message received on topic " + clipText(topic) + ": " + clipText(payload));
    std::shared_ptr<const CommandOrigin> origin;
    for (const auto& [name, value] : message.items()) {
      auto system = mapping.find(name);
      if (system == mapping.end()) {
        log().warnf("Binding key %s not found in the message", clipText(name).c_str());
        continue;
      }
      Command command;
      if (!makeCommand(name, system->second, value, command)) continue;
      if (!origin) origin = std::make_shared<const CommandOrigin>(CommandOrigin{topic, nodes});
      command.origin = origin;
      command.received = received;
      commands.push_back(std::move(command));
    }
  } catch (const std::exception& e) {
    // The delivery thread must go on serving the next message.
    log().errorf("Error handling message on topic %s: %s", clipText(topic).c_str(), clipText(e.what()).c_str());
  }
  return commands;
}

void logCommandNotSent(const Command& command, const std::string& reason) {
  metrics::countHandshake(metrics::HandshakeKind::Command, metrics::HandshakeOutcome::NotSent);
  log().errorf("Command %s for system %s on topic %s not sent: %s", command.codeText.c_str(), command.system.c_str(),
               command.origin->topic.c_str(), reason.c_str());
}

void runCommandExchange(NodeAccess& access, Clock& clock, const Command& command) {
  const Binding& nodes = command.origin->nodes;
  // The request node is reset whatever the write answers: the writes that
  // decide whether the command is sent are the system and command writes
  // below, and a failed write request has been logged by WriteValue.
  (void)access.writeValue(nodes.requestStatusNodeId, opcua::Variant::scalar(kRequestIdle));
  // Request 10 only for a command that arrived: otherwise the controller
  // would carry out the one it had before.
  std::string failure = writeFailure(access, nodes.systemNodeId, opcua::Variant::scalar(command.number));
  if (!failure.empty()) return logCommandNotSent(command, "writing the system node failed: " + failure);
  failure = writeFailure(access, nodes.commandNodeId, opcua::Variant::scalar(command.code));
  if (!failure.empty()) return logCommandNotSent(command, "writing the command node failed: " + failure);
  // A raise the controller did not get shows as no answer below, which is logged.
  (void)access.writeValue(nodes.requestStatusNodeId, opcua::Variant::scalar(kRequestRaised));

  auto [answer, error] = listenStatusResponse(access, clock, nodes.requestStatusNodeId);
  metrics::countHandshake(metrics::HandshakeKind::Command, handshakeOutcome(answer));
  if (error) {
    log().errorf("Error waiting for controlsystem response: %s", error.message().c_str());
    if (isNodeUnreachableError(error)) {
      // The process stops: the exchange ends here.
      exitOnNodeUnreachable("ListenCommand.listenStatusResponse", error);
      return;
    }
  }
  if (answer == kAnswerAccepted) {
    log().warnf("Controlsystem accepted the value: %s", command.codeText.c_str());
  } else if (answer == kAnswerRejected) {
    log().warnf("Controlsystem rejected the value: %s", command.codeText.c_str());
  } else {
    log().warnf("Controlsystem did not respond in time, Status: %u", static_cast<unsigned>(answer));
  }
  // Back to idle for the next exchange; one that fails is logged by WriteValue
  // and retried by the next exchange's first write.
  (void)access.writeValue(nodes.requestStatusNodeId, opcua::Variant::scalar(kRequestIdle));
}

}  // namespace velmora
