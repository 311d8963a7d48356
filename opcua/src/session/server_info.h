// What the client reads of the server right after the session is active: the
// namespace array (i=2255) and the operation limits the client's users need
// to split large requests.
#pragma once

#include <string>
#include <vector>

#include "opcua/client.h"
#include "services/attribute_messages.h"

namespace opcua {

struct ServerInfo {
  std::vector<std::string> namespaceArray;
  OperationLimits operationLimits;
};

ReadRequest buildServerInfoRead();
// Reads the answer to buildServerInfoRead(). The namespace array must be
// there; a limit the server does not publish (bad status, missing or
// non-UInt32 value) stays 0, "no limit".
Result<ServerInfo> parseServerInfo(const ReadResponse& response);

}  // namespace opcua
