// Command handling: decoding a command message into commands, and the command
// exchange that carries out one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configs/service_config.h"
#include "data/opcua/node_access.h"
#include "service/activity.h"
#include "service/clock.h"

namespace velmora {

// Where the commands of one message came from: the message's topic and the
// nodes of its subscription's command exchange. Shared by those commands.
struct CommandOrigin {
  std::string topic;
  Binding nodes;
};

// One command: a code for one system of the mapping, and when its message
// arrived.
struct Command {
  std::shared_ptr<const CommandOrigin> origin;
  std::string system;    // the system's name
  int16_t number = 0;    // the system's number
  int16_t code = 0;      // the command code, its fraction dropped
  std::string codeText;  // the value as received, in its default text form
  Clock::TimePoint received;
};

// Decodes one command message and logs what is logged for it: a decoding
// error, the "Message received" line, names that are no system, values that
// are no command. Returns the valid commands, in no defined order. Never
// throws.
std::vector<Command> decodeCommandMessage(const Binding& nodes, const SystemMapping& mapping, const std::string& topic,
                                          const std::string& payload, Clock::TimePoint received);

// The command exchange for one command: request 0, system number, command
// code, request 10, the wait for the answer, request 0. When the system or
// the command write fails, request 10 is not written (the controller would
// carry out the command it had before) and the command is logged as not sent.
void runCommandExchange(NodeAccess& nodes, Clock& clock, const Command& command);

// The error line for a command that is not sent, naming topic, system and
// command, and `reason`.
void logCommandNotSent(const Command& command, const std::string& reason);

}  // namespace velmora
