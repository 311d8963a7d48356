#include "service/node_failure.h"

#include <string_view>

#include "utils/logger/log.h"
#include "utils/process_exit.h"

namespace velmora {

bool isNodeUnreachableError(const Error& error) {
  if (!error) return false;
  static constexpr std::string_view kUnreachable[] = {
      "StatusBadNodeIDUnknown",    "StatusBadNodeIDInvalid", "StatusBadNotConnected",
      "StatusBadConnectionClosed", "StatusBadSessionClosed", "StatusBadTimeout"};
  const std::string& text = error.message();
  for (std::string_view name : kUnreachable) {
    if (text.find(name) != std::string::npos) return true;
  }
  return false;
}

void exitOnNodeUnreachable(const std::string& context, const Error& error) {
  Log().Errorf("Critical error in %s: %s", context.c_str(), error.message().c_str());
  Log().Errorf("NodeID unreachable - exiting program");
  ExitProcess(1);
}

}  // namespace velmora
