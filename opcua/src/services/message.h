// A service message on the wire: the NodeId of its DefaultBinary encoding,
// then its fields. Requests are encoded with encodeMessage; responses are
// decoded with decodeResponse, which also recognises a ServiceFault sent in
// place of the expected response.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoding/decoder.h"
#include "encoding/encoder.h"
#include "opcua/error.h"
#include "services/headers.h"

namespace opcua {

struct ServiceFault {
  static constexpr uint32_t kBinaryEncodingId = 397;
  ResponseHeader responseHeader;
};

void encodeBody(Encoder& e, const ServiceFault& v);
void decodeBody(Decoder& d, ServiceFault& v);

// The encoding ID at the start of a message (a namespace-0 numeric NodeId).
uint32_t readMessageTypeId(Decoder& d);
Result<uint32_t> peekMessageTypeId(std::span<const uint8_t> message);

// The error of a ServiceFault or of a response whose service result is bad:
// the status's standard text (BadUnexpectedError if a fault claims Good).
Error serviceResultError(const ResponseHeader& header);
// "unexpected response <got> (expected <want>)" with BadUnknownResponse.
Error unexpectedMessageError(uint32_t got, uint32_t expected);

template <class T>
void encodeMessage(Encoder& e, const T& message) {
  e.writeNodeId(NodeId(0, T::kBinaryEncodingId));
  encodeBody(e, message);
}

template <class T>
Result<std::vector<uint8_t>> encodeMessage(const T& message) {
  Encoder e;
  encodeMessage(e, message);
  if (!e.ok()) return e.error();
  return e.take();
}

// Decodes a message of type T that must fill `bytes` exactly.
template <class T>
Result<T> decodeMessage(std::span<const uint8_t> bytes, DecodeLimits limits = {}) {
  Decoder d(bytes, limits);
  uint32_t typeId = readMessageTypeId(d);
  if (!d.ok()) return d.error();
  if (typeId != T::kBinaryEncodingId) return unexpectedMessageError(typeId, T::kBinaryEncodingId);
  T message;
  decodeBody(d, message);
  d.expectEnd("message");
  if (!d.ok()) return d.error();
  return message;
}

// Decodes the response T. A ServiceFault, or a response T whose service
// result is bad, gives that status's error; another message type gives
// BadUnknownResponse; malformed bytes give BadDecodingError.
template <class T>
Result<T> decodeResponse(std::span<const uint8_t> bytes, DecodeLimits limits = {}) {
  Decoder d(bytes, limits);
  uint32_t typeId = readMessageTypeId(d);
  if (!d.ok()) return d.error();
  if (typeId == ServiceFault::kBinaryEncodingId) {
    ServiceFault fault;
    decodeBody(d, fault);
    if (!d.ok()) return d.error();
    return serviceResultError(fault.responseHeader);
  }
  if (typeId != T::kBinaryEncodingId) return unexpectedMessageError(typeId, T::kBinaryEncodingId);
  T message;
  decodeBody(d, message);
  d.expectEnd("response");
  if (!d.ok()) return d.error();
  if (message.responseHeader.serviceResult.isBad()) return serviceResultError(message.responseHeader);
  return message;
}

}  // namespace opcua
