/*
 * Gives a security mode its text name; a value that matches no case, such as one cast from an
 * integer, leaves the switch and gets the final return.
 */
#include "opcua/services.h"

namespace opcua {

std::string_view messageSecurityModeName(MessageSecurityMode mode) {
  switch (mode) {
    case MessageSecurityMode::Invalid: return "MessageSecurityModeInvalid";
    case MessageSecurityMode::None: return "MessageSecurityModeNone";
    case MessageSecurityMode::Sign: return "MessageSecurityModeSign";
    case MessageSecurityMode::SignAndEncrypt: return "MessageSecurityModeSignAndEncrypt";
  }
  return "MessageSecurityModeUnknown";
}

}  // namespace opcua
