/*
 * Encodes and decodes the Browse and BrowseNext services and the structures nested in them. A
 * request or response handles its header first, then its own fields, and passes nested structures
 * to the overloads above it, directly or through the struct array helpers. Each decoder mirrors
 * its encoder field by field, as the encoding has no tags to recover from a mismatch. The numbers
 * given to the array readers are the smallest encoded size of one element, so they must be
 * recomputed when an element's fields change.
 */
#include "services/view_messages.h"

#include "services/field_codec.h"

namespace opcua {

void encodeBody(Encoder& e, const ViewDescription& v) {
  e.writeNodeId(v.viewId);
  e.writeDateTime(v.timestamp);
  e.writeUInt32(v.viewVersion);
}

void decodeBody(Decoder& d, ViewDescription& v) {
  v.viewId = d.readNodeId();
  v.timestamp = d.readDateTime();
  v.viewVersion = d.readUInt32();
}

void encodeBody(Encoder& e, const BrowseDescription& v) {
  e.writeNodeId(v.nodeId);
  // An enumeration takes four bytes on the wire, which counts towards the minimum of 17 in the
  // BrowseRequest decoder.
  e.writeEnum(v.direction);
  e.writeNodeId(v.referenceTypeId);
  e.writeBoolean(v.includeSubtypes);
  e.writeUInt32(v.nodeClassMask);
  e.writeUInt32(v.resultMask);
}

void decodeBody(Decoder& d, BrowseDescription& v) {
  v.nodeId = d.readNodeId();
  v.direction = d.readEnum<BrowseDirection>();
  v.referenceTypeId = d.readNodeId();
  v.includeSubtypes = d.readBoolean();
  v.nodeClassMask = d.readUInt32();
  v.resultMask = d.readUInt32();
}

void encodeBody(Encoder& e, const ReferenceDescription& v) {
  e.writeNodeId(v.referenceTypeId);
  e.writeBoolean(v.isForward);
  // Expanded, unlike referenceTypeId, because the target of a reference may be in another server
  // or be named by namespace URI.
  e.writeExpandedNodeId(v.nodeId);
  e.writeQualifiedName(v.browseName);
  e.writeLocalizedText(v.displayName);
  e.writeUInt32(v.nodeClass);
  e.writeExpandedNodeId(v.typeDefinition);
}

void decodeBody(Decoder& d, ReferenceDescription& v) {
  v.referenceTypeId = d.readNodeId();
  v.isForward = d.readBoolean();
  v.nodeId = d.readExpandedNodeId();
  v.browseName = d.readQualifiedName();
  v.displayName = d.readLocalizedText();
  v.nodeClass = d.readUInt32();
  v.typeDefinition = d.readExpandedNodeId();
}

void encodeBody(Encoder& e, const BrowseResult& v) {
  e.writeStatusCode(v.status);
  // A non-empty continuation point means that more references remain; the client hands it back
  // unchanged in a BrowseNextRequest.
  e.writeByteString(v.continuationPoint);
  writeStructArray(e, v.references);
}

void decodeBody(Decoder& d, BrowseResult& v) {
  v.status = d.readStatusCode();
  v.continuationPoint = d.readByteString();
  // NodeId (2) + bool (1) + NodeId (2) + QualifiedName (6) + text (1) + class (4) + NodeId (2).
  v.references = readStructArray<ReferenceDescription>(d, 18, "References");
}

void encodeBody(Encoder& e, const BrowseRequest& v) {
  encodeBody(e, v.requestHeader);
  encodeBody(e, v.view);
  e.writeUInt32(v.requestedMaxReferencesPerNode);
  writeStructArray(e, v.nodesToBrowse);
}

void decodeBody(Decoder& d, BrowseRequest& v) {
  decodeBody(d, v.requestHeader);
  decodeBody(d, v.view);
  v.requestedMaxReferencesPerNode = d.readUInt32();
  // NodeId (2) + direction (4) + NodeId (2) + bool (1) + two masks (4 + 4) = 17.
  v.nodesToBrowse = readStructArray<BrowseDescription>(d, 17, "NodesToBrowse");
}

void encodeBody(Encoder& e, const BrowseResponse& v) {
  encodeBody(e, v.responseHeader);
  writeStructArray(e, v.results);
  writeDiagnosticInfos(e, v.diagnosticInfos);
}

void decodeBody(Decoder& d, BrowseResponse& v) {
  decodeBody(d, v.responseHeader);
  // Status (4) + continuation point length (4) + reference count (4) = 12, the size of a result
  // with no continuation point and no references.
  v.results = readStructArray<BrowseResult>(d, 12, "Results");
  v.diagnosticInfos = readDiagnosticInfos(d);
}

void encodeBody(Encoder& e, const BrowseNextRequest& v) {
  encodeBody(e, v.requestHeader);
  e.writeBoolean(v.releaseContinuationPoints);
  // ByteString is a built-in type written by the encoder itself, so this array takes a lambda
  // instead of writeStructArray.
  e.writeArray(v.continuationPoints, [](Encoder& enc, const ByteString& b) { enc.writeByteString(b); });
}

void decodeBody(Decoder& d, BrowseNextRequest& v) {
  decodeBody(d, v.requestHeader);
  v.releaseContinuationPoints = d.readBoolean();
  // A null or empty ByteString is still a four-byte length, hence the minimum of 4.
  v.continuationPoints =
      d.readArray<ByteString>(4, "ContinuationPoints", [](Decoder& dec) { return dec.readByteString(); });
}

// Same layout as BrowseResponse, so a change to one body, or to the minimum of 12, applies to
// both.
void encodeBody(Encoder& e, const BrowseNextResponse& v) {
  encodeBody(e, v.responseHeader);
  writeStructArray(e, v.results);
  writeDiagnosticInfos(e, v.diagnosticInfos);
}

void decodeBody(Decoder& d, BrowseNextResponse& v) {
  decodeBody(d, v.responseHeader);
  v.results = readStructArray<BrowseResult>(d, 12, "Results");
  v.diagnosticInfos = readDiagnosticInfos(d);
}

}  // namespace opcua
