/*
 * Writes and reads the fields of Read and Write messages in wire order, so each encodeBody and its
 * decodeBody must keep the same sequence. Headers go first, then the arrays, whose elements pass
 * through the item overloads here or through the encoder's own types. Nothing is returned:
 * failures stay in the Encoder or Decoder, whose ok() the callers check once the whole message is
 * done.
 */
#include "services/attribute_messages.h"

#include <climits>

#include "opcua/status_codes.h"
#include "services/field_codec.h"

namespace opcua {

void encodeBody(Encoder& e, const ReadValueId& v) {
  e.writeNodeId(v.nodeId);
  e.writeUInt32(static_cast<uint32_t>(v.attributeId));
  // An empty range, meaning the whole value, travels as the null string and not as a string of
  // length 0.
  writeOptionalString(e, v.indexRange);
  e.writeQualifiedName(v.dataEncoding);
}

void decodeBody(Decoder& d, ReadValueId& v) {
  v.nodeId = d.readNodeId();
  v.attributeId = static_cast<AttributeId>(d.readUInt32());
  v.indexRange = d.readString();
  v.dataEncoding = d.readQualifiedName();
}

void encodeBody(Encoder& e, const WriteValue& v) {
  e.writeNodeId(v.nodeId);
  e.writeUInt32(static_cast<uint32_t>(v.attributeId));
  writeOptionalString(e, v.indexRange);
  e.writeDataValue(v.value);
}

void decodeBody(Decoder& d, WriteValue& v) {
  v.nodeId = d.readNodeId();
  v.attributeId = static_cast<AttributeId>(d.readUInt32());
  v.indexRange = d.readString();
  v.value = d.readDataValue();
}

void encodeBody(Encoder& e, const ReadRequest& v) {
  encodeBody(e, v.requestHeader);
  e.writeDouble(v.maxAge);
  e.writeEnum(v.timestampsToReturn);
  writeStructArray(e, v.nodesToRead);
}

// Must give the same layout as the ReadRequest overload, since both share one encoding ID and the
// server cannot tell them apart.
void encodeBody(Encoder& e, const EncodedItemsReadRequest& v) {
  encodeBody(e, v.requestHeader);
  e.writeDouble(v.maxAge);
  e.writeEnum(v.timestampsToReturn);
  size_t count = 0;
  for (const EncodedReadItems* items : v.nodesToRead) count += items->size();
  // The array length on the wire is a signed 32-bit integer, so a larger sum would turn negative
  // in the cast below.
  if (count > static_cast<size_t>(INT32_MAX))
    return e.fail(status::BadEncodingLimitsExceeded, "too many items to read");
  e.writeInt32(static_cast<int32_t>(count));
  // One count covers all lists: lists of 3 and 2 items give the length 5, then five items back to
  // back.
  for (const EncodedReadItems* items : v.nodesToRead) e.writeRaw(items->itemBytes());
}

void decodeBody(Decoder& d, ReadRequest& v) {
  decodeBody(d, v.requestHeader);
  v.maxAge = d.readDouble();
  v.timestampsToReturn = d.readEnum<TimestampsToReturn>();
  // NodeId (2) + attribute (4) + index range (4) + data encoding (6).
  v.nodesToRead = readStructArray<ReadValueId>(d, 16, "NodesToRead");
}

void encodeBody(Encoder& e, const ReadResponse& v) {
  encodeBody(e, v.responseHeader);
  e.writeArray(v.results, [](Encoder& enc, const DataValue& x) { enc.writeDataValue(x); });
  writeDiagnosticInfos(e, v.diagnosticInfos);
}

void decodeBody(Decoder& d, ReadResponse& v) {
  decodeBody(d, v.responseHeader);
  d.readArrayInPlace(v.results, 1, "Results", [](Decoder& dec, DataValue& result) { dec.readDataValueInto(result); });
  v.diagnosticInfos = readDiagnosticInfos(d);
}

void encodeBody(Encoder& e, const WriteRequest& v) {
  encodeBody(e, v.requestHeader);
  writeStructArray(e, v.nodesToWrite);
}

void decodeBody(Decoder& d, WriteRequest& v) {
  decodeBody(d, v.requestHeader);
  // Smallest WriteValue: NodeId 2 + attribute 4 + index range 4 + DataValue 1 = 11 bytes.
  v.nodesToWrite = readStructArray<WriteValue>(d, 11, "NodesToWrite");
}

void encodeBody(Encoder& e, const WriteResponse& v) {
  encodeBody(e, v.responseHeader);
  writeStatusCodes(e, v.results);
  writeDiagnosticInfos(e, v.diagnosticInfos);
}

void decodeBody(Decoder& d, WriteResponse& v) {
  decodeBody(d, v.responseHeader);
  v.results = readStatusCodes(d);
  v.diagnosticInfos = readDiagnosticInfos(d);
}

}  // namespace opcua
