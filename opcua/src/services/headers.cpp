/*
 * Encodes and decodes the headers that open each service message. The message codecs call these
 * overloads before touching their own fields, so an error in the order here would displace the
 * entire body.
 */
#include "services/headers.h"

#include "services/field_codec.h"

namespace opcua {

void encodeBody(Encoder& e, const RequestHeader& v) {
  e.writeNodeId(v.authenticationToken);
  e.writeDateTime(v.timestamp);
  e.writeUInt32(v.requestHandle);
  e.writeUInt32(v.returnDiagnostics);
  writeOptionalString(e, v.auditEntryId);
  e.writeUInt32(v.timeoutHint);
  // The additional header is written even when unused, because the field has a fixed place on the
  // wire.
  e.writeExtensionObject(v.additionalHeader);
}

void decodeBody(Decoder& d, RequestHeader& v) {
  v.authenticationToken = d.readNodeId();
  v.timestamp = d.readDateTime();
  v.requestHandle = d.readUInt32();
  v.returnDiagnostics = d.readUInt32();
  v.auditEntryId = d.readString();
  v.timeoutHint = d.readUInt32();
  v.additionalHeader = d.readExtensionObject();
}

void encodeBody(Encoder& e, const ResponseHeader& v) {
  e.writeDateTime(v.timestamp);
  e.writeUInt32(v.requestHandle);
  e.writeStatusCode(v.serviceResult);
  e.writeDiagnosticInfo(v.serviceDiagnostics);
  // Diagnostics refer to their texts by index into this table, so its order must survive both
  // encoding and decoding.
  e.writeStringArray(v.stringTable);
  e.writeExtensionObject(v.additionalHeader);
}

void decodeBody(Decoder& d, ResponseHeader& v) {
  v.timestamp = d.readDateTime();
  v.requestHandle = d.readUInt32();
  v.serviceResult = d.readStatusCode();
  v.serviceDiagnostics = d.readDiagnosticInfo();
  v.stringTable = d.readStringArray("StringTable");
  v.additionalHeader = d.readExtensionObject();
}

}  // namespace opcua
