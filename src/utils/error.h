// The gateway's error values are the OPC UA stack's: a message, the OPC UA
// status code when one is known, and an optional cause (the error it wraps).
// Operations return them beside their result; nothing throws across module
// boundaries, and a status code is never recovered from a message's text.
#pragma once

#include "opcua/error.h"

namespace velmora {

using opcua::Error;
using opcua::Result;

}  // namespace velmora
