/*
 * Writes and reads the bodies of the three connection messages as bare fields in sequence. Nothing
 * on the wire names a field, so each decodeBody must read in the order its encodeBody writes. Two
 * swapped UInt32 fields would still decode without an error, but into the wrong members.
 */
#include "services/transport_messages.h"

namespace opcua {

void encodeBody(Encoder& e, const HelloMessage& v) {
  e.writeUInt32(v.protocolVersion);
  e.writeUInt32(v.receiveBufferSize);
  e.writeUInt32(v.sendBufferSize);
  e.writeUInt32(v.maxMessageSize);
  e.writeUInt32(v.maxChunkCount);
  e.writeString(v.endpointUrl);
}

void decodeBody(Decoder& d, HelloMessage& v) {
  v.protocolVersion = d.readUInt32();
  v.receiveBufferSize = d.readUInt32();
  v.sendBufferSize = d.readUInt32();
  v.maxMessageSize = d.readUInt32();
  v.maxChunkCount = d.readUInt32();
  v.endpointUrl = d.readString();
}

// Five UInt32 values, 20 bytes in all; unlike Hello, no string follows.
void encodeBody(Encoder& e, const AcknowledgeMessage& v) {
  e.writeUInt32(v.protocolVersion);
  e.writeUInt32(v.receiveBufferSize);
  e.writeUInt32(v.sendBufferSize);
  e.writeUInt32(v.maxMessageSize);
  e.writeUInt32(v.maxChunkCount);
}

void decodeBody(Decoder& d, AcknowledgeMessage& v) {
  v.protocolVersion = d.readUInt32();
  v.receiveBufferSize = d.readUInt32();
  v.sendBufferSize = d.readUInt32();
  v.maxMessageSize = d.readUInt32();
  v.maxChunkCount = d.readUInt32();
}

void encodeBody(Encoder& e, const ErrorMessage& v) {
  e.writeUInt32(v.error);
  e.writeString(v.reason);
}

void decodeBody(Decoder& d, ErrorMessage& v) {
  v.error = d.readUInt32();
  v.reason = d.readString();
}

}  // namespace opcua
