/*
 * Identifies messages by their leading encoding ID and turns bad or unexpected answers into errors
 * for the decoding templates.
 */
#include "services/message.h"

#include "opcua/status_codes.h"

namespace opcua {

void encodeBody(Encoder& e, const ServiceFault& v) { encodeBody(e, v.responseHeader); }
void decodeBody(Decoder& d, ServiceFault& v) { decodeBody(d, v.responseHeader); }

uint32_t readMessageTypeId(Decoder& d) {
  NodeId id = d.readNodeId();
  // 0 merely accompanies a failure; callers must test d.ok() and not the returned number.
  if (!d.ok()) return 0;
  // Namespace 1 with the number 631 is refused, although 631 in namespace 0 is a ReadRequest.
  if (id.namespaceIndex != 0 || id.type != IdType::Numeric) {
    d.fail(status::BadDecodingError, "message type " + id.toString() + " is not a standard encoding ID");
    return 0;
  }
  return id.numeric;
}

// Works on its own Decoder, so the caller can still decode the message from its start.
Result<uint32_t> peekMessageTypeId(std::span<const uint8_t> message) {
  Decoder d(message);
  uint32_t id = readMessageTypeId(d);
  if (!d.ok()) return d.error();
  return id;
}

Error serviceResultError(const ResponseHeader& header) {
  uint32_t code = header.serviceResult.code;
  // Codes that are not bad, Uncertain as well as Good, are replaced, so the result always carries
  // a bad status.
  return Error::fromStatus(StatusCode{code}.isBad() ? code : status::BadUnexpectedError);
}

Error unexpectedMessageError(uint32_t got, uint32_t expected) {
  return Error(statusText(status::BadUnknownResponse) + ": got message i=" + std::to_string(got) +
                   ", expected i=" + std::to_string(expected),
               status::BadUnknownResponse);
}

}  // namespace opcua
