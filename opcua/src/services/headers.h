// RequestHeader and ResponseHeader: the first field of every service request
// and response.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/decoder.h"
#include "encoding/encoder.h"
#include "opcua/types.h"

namespace opcua {

// Holds the fields common to all requests and all responses. A message embeds one of the two as
// its first member, and decodeResponse reads serviceResult from the response header to decide
// between a value and an error.
struct RequestHeader {
  NodeId authenticationToken;
  DateTime timestamp;
  uint32_t requestHandle = 0;
  // A bit mask of the diagnostics wanted from the server; 0 asks for none.
  uint32_t returnDiagnostics = 0;
  std::string auditEntryId;
  uint32_t timeoutHint = 0;  // milliseconds
  ExtensionObject additionalHeader;
};

struct ResponseHeader {
  DateTime timestamp;
  // Repeats the handle of the request being answered.
  uint32_t requestHandle = 0;
  StatusCode serviceResult;
  DiagnosticInfo serviceDiagnostics;
  std::vector<std::string> stringTable;
  ExtensionObject additionalHeader;
};

void encodeBody(Encoder& e, const RequestHeader& v);
void decodeBody(Decoder& d, RequestHeader& v);
void encodeBody(Encoder& e, const ResponseHeader& v);
void decodeBody(Decoder& d, ResponseHeader& v);

}  // namespace opcua
