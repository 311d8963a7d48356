/*
 * Names a node class for the log; the named non-zero values are single bits, so a combination such
 * as 3 comes out as "NodeClass(3)".
 */
#include "data/opcua/log_text.h"

namespace velmora {

std::string nodeClassName(uint32_t nodeClass) {
  switch (nodeClass) {
    case 0: return "NodeClassUnspecified";
    case 1: return "NodeClassObject";
    case 2: return "NodeClassVariable";
    case 4: return "NodeClassMethod";
    case 8: return "NodeClassObjectType";
    case 16: return "NodeClassVariableType";
    case 32: return "NodeClassReferenceType";
    case 64: return "NodeClassDataType";
    case 128: return "NodeClassView";
    default: return "NodeClass(" + std::to_string(nodeClass) + ")";
  }
}

}  // namespace velmora
