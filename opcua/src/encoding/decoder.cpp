/*
 * Reads OPC UA binary values from a byte span, moving the cursor pos_ forward as it goes. The
 * first failure is kept in error_ and puts the cursor at the end of the data, so later reads yield
 * zeros or empty values and a caller can check once after a group of reads. Length prefixes are
 * checked against limits_ and the bytes left before their content is copied. Variant, DataValue
 * and DiagnosticInfo can nest, so they bracket their bodies with enter and leave.
 */
#include "encoding/decoder.h"

#include <bit>
#include <cstring>

#include "opcua/status_codes.h"

namespace opcua {

namespace {

// Builds the value byte by byte, so host byte order and alignment do not matter: bytes 34 12 (hex)
// give 0x1234. The caller must have checked that sizeof(T) bytes are there. T{p[i]} widens before
// the shift, which reaches 56 bits for uint64_t.
template <class T>
T loadLittleEndian(const uint8_t* p) {
  static_assert(std::is_unsigned_v<T>);
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{p[i]} << (8 * i));
  return v;
}

// The fewest bytes one array element of `type` takes on the wire.
size_t minEncodedSize(BuiltinType type) {
  // Lower bounds with which readArrayLength refuses counts that cannot fit; a value set too high
  // would refuse valid arrays. A DataValue can be a lone mask byte, a String its 4-byte length
  // alone, and QualifiedName adds a 2-byte index to that.
  switch (type) {
    case BuiltinType::Boolean:
    case BuiltinType::SByte:
    case BuiltinType::Byte:
    case BuiltinType::LocalizedText:
    case BuiltinType::DataValue:
    case BuiltinType::Variant:
    case BuiltinType::DiagnosticInfo:
    case BuiltinType::Null: return 1;
    case BuiltinType::Int16:
    case BuiltinType::UInt16:
    case BuiltinType::NodeId:
    case BuiltinType::ExpandedNodeId: return 2;
    case BuiltinType::ExtensionObject: return 3;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::Float:
    case BuiltinType::StatusCode:
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: return 4;
    case BuiltinType::QualifiedName: return 6;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::Double:
    case BuiltinType::DateTime: return 8;
    case BuiltinType::Guid: return 16;
  }
  return 1;
}

}  // namespace

// Keeps the first error and ignores later ones. The text is built before pos_ moves, because it
// names the position; callers that have already consumed the offending byte step back first.
void Decoder::fail(uint32_t status, std::string_view detail) {
  if (error_) return;
  error_ = Error(statusText(status) + ": " + std::string(detail) + " at byte " + std::to_string(pos_), status);
  pos_ = data_.size();  // stop consuming
}

// Returns false in all cases, so a failed check can pass its result straight on. The remaining
// count is taken before fail moves the cursor to the end.
bool Decoder::needFailed(size_t n, std::string_view what) {
  if (!error_) {
    fail(status::BadDecodingError,
         std::string(what) + " needs " + std::to_string(n) + " bytes, " + std::to_string(remaining()) + " remain");
  }
  return false;
}

bool Decoder::enterFailed(std::string_view what) {
  if (!error_) {
    fail(status::BadEncodingLimitsExceeded,
         std::string(what) + " nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
  }
  return false;
}

void Decoder::expectEnd(std::string_view what) {
  if (error_ || remaining() == 0) return;
  fail(status::BadDecodingError,
       std::to_string(remaining()) + " unexpected bytes after the end of the " + std::string(what));
}

// The span points into the decoder's input without copying, so it is valid only as long as that
// buffer. It is empty on failure.
std::span<const uint8_t> Decoder::readRaw(size_t n, std::string_view what) {
  if (!need(n, what)) return {};
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

bool Decoder::readBoolean() { return readByte() != 0; }
int8_t Decoder::readSByte() { return static_cast<int8_t>(readByte()); }

uint8_t Decoder::readByte() {
  if (!need(1, "Byte")) return 0;
  return data_[pos_++];
}

// Signed types reuse the unsigned read; the cast keeps the bit pattern, so 0xFFFF becomes -1.
int16_t Decoder::readInt16() { return static_cast<int16_t>(readUInt16()); }

uint16_t Decoder::readUInt16() {
  if (!need(2, "UInt16")) return 0;
  uint16_t v = loadLittleEndian<uint16_t>(data_.data() + pos_);
  pos_ += 2;
  return v;
}

int32_t Decoder::readInt32() { return static_cast<int32_t>(readUInt32()); }

uint32_t Decoder::readUInt32() {
  if (!need(4, "UInt32")) return 0;
  uint32_t v = loadLittleEndian<uint32_t>(data_.data() + pos_);
  pos_ += 4;
  return v;
}

int64_t Decoder::readInt64() { return static_cast<int64_t>(readUInt64()); }

uint64_t Decoder::readUInt64() {
  if (!need(8, "UInt64")) return 0;
  uint64_t v = loadLittleEndian<uint64_t>(data_.data() + pos_);
  pos_ += 8;
  return v;
}

float Decoder::readFloat() { return std::bit_cast<float>(readUInt32()); }
double Decoder::readDouble() { return std::bit_cast<double>(readUInt64()); }

// A length prefix: -1 means null (returned as 0); other negatives are errors.
uint32_t Decoder::readLength(uint32_t limit, std::string_view what) {
  int32_t n = readInt32();
  // 0 can mean empty, null or failed, since a failed readInt32 also gives 0. Callers that need to
  // tell them apart look at error_ or at the raw prefix.
  if (error_ || n == -1) return 0;
  if (n < 0) {
    fail(status::BadDecodingError, std::string(what) + " with negative length " + std::to_string(n));
    return 0;
  }
  uint32_t length = static_cast<uint32_t>(n);
  if (length > limit) {
    fail(status::BadEncodingLimitsExceeded,
         std::string(what) + " of " + std::to_string(length) + " exceeds the limit of " + std::to_string(limit));
    return 0;
  }
  return length;
}

std::string Decoder::readString() {
  size_t start = pos_;
  uint32_t n = readLength(limits_.maxStringLength, "String");
  if (n == 0) return {};
  if (n > remaining()) {
    // Back to the prefix, so that the error names where the string starts. remaining() then counts
    // the 4 prefix bytes again, hence the - 4: with 10 bytes left and a length of 20 the text says
    // 6 remain.
    pos_ = start;
    fail(status::BadDecodingError,
         "String of " + std::to_string(n) + " bytes, " + std::to_string(remaining() - 4) + " remain after its length");
    return {};
  }
  std::string out(reinterpret_cast<const char*>(data_.data() + pos_), n);
  pos_ += n;
  return out;
}

std::vector<std::string> Decoder::readStringArray(std::string_view what) {
  return readArray<std::string>(4, what, [](Decoder& d) { return d.readString(); });
}

Guid Decoder::readGuid() {
  Guid g;
  // One check for all 16 bytes makes the error name the Guid and also covers the memcpy, which
  // copies the last 8 bytes in wire order.
  if (!need(16, "Guid")) return g;
  g.data1 = readUInt32();
  g.data2 = readUInt16();
  g.data3 = readUInt16();
  std::memcpy(g.data4.data(), data_.data() + pos_, 8);
  pos_ += 8;
  return g;
}

ByteString Decoder::readByteString() {
  ByteString out;
  if (!need(4, "ByteString length")) return out;
  // readLength would turn the null mark into 0 and null would look like empty, so the prefix is
  // examined first without moving the cursor.
  if (loadLittleEndian<uint32_t>(data_.data() + pos_) == 0xFFFFFFFFu) {
    pos_ += 4;
    out.isNull = true;
    return out;
  }
  size_t start = pos_;
  uint32_t n = readLength(limits_.maxByteStringLength, "ByteString");
  if (error_) return out;
  if (n > remaining()) {
    pos_ = start;
    fail(status::BadDecodingError, "ByteString of " + std::to_string(n) + " bytes, " + std::to_string(remaining() - 4) +
                                       " remain after its length");
    return out;
  }
  out.data.assign(data_.data() + pos_, data_.data() + pos_ + n);
  pos_ += n;
  return out;
}

XmlElement Decoder::readXmlElement() { return XmlElement{readString()}; }

// Expects the encoding byte to be consumed already. The numeric forms do not set out.type, and
// 0x00 sets no namespace either, so out must come in with its defaults.
void Decoder::readNodeIdBody(uint8_t encoding, NodeId& out) {
  switch (encoding) {
    case 0x00: out.numeric = readByte(); return;
    case 0x01:
      out.namespaceIndex = readByte();
      out.numeric = readUInt16();
      return;
    case 0x02:
      out.namespaceIndex = readUInt16();
      out.numeric = readUInt32();
      return;
    case 0x03:
      out.namespaceIndex = readUInt16();
      out.type = IdType::String;
      out.string = readString();
      return;
    case 0x04:
      out.namespaceIndex = readUInt16();
      out.type = IdType::Guid;
      out.guid = readGuid();
      return;
    case 0x05:
      out.namespaceIndex = readUInt16();
      out.type = IdType::Opaque;
      out.opaque = readByteString().data;
      return;
    default:
      // Points the error at the encoding byte, not at the one after it.
      pos_ -= 1;
      fail(status::BadDecodingError, "NodeId with unknown encoding 0x" +
                                         std::string(1, "0123456789ABCDEF"[encoding >> 4]) +
                                         std::string(1, "0123456789ABCDEF"[encoding & 15]));
  }
}

NodeId Decoder::readNodeId() {
  NodeId out;
  uint8_t encoding = readByte();
  if (error_) return out;
  readNodeIdBody(encoding, out);
  return out;
}

ExpandedNodeId Decoder::readExpandedNodeId() {
  ExpandedNodeId out;
  uint8_t encoding = readByte();
  if (error_) return out;
  // The upper two bits are flags, the rest is the NodeId form: 0x81 is the 0x01 form followed by a
  // namespace URI. readNodeId passes the byte unmasked, so these flags count as unknown encodings
  // there.
  readNodeIdBody(encoding & 0x3F, out.nodeId);
  if (encoding & 0x80) out.namespaceUri = readString();
  if (encoding & 0x40) out.serverIndex = readUInt32();
  return out;
}

QualifiedName Decoder::readQualifiedName() {
  QualifiedName out;
  out.namespaceIndex = readUInt16();
  out.name = readString();
  return out;
}

LocalizedText Decoder::readLocalizedText() {
  LocalizedText out;
  uint8_t mask = readByte();
  if (mask & 0x01) out.locale = readString();
  if (mask & 0x02) out.text = readString();
  return out;
}

ExtensionObject Decoder::readExtensionObject() {
  ExtensionObject out;
  out.typeId = readNodeId();
  uint8_t encoding = readByte();
  if (error_) return out;
  if (encoding > 2) {
    pos_ -= 1;
    fail(status::BadDecodingError, "ExtensionObject with unknown encoding " + std::to_string(encoding));
    return out;
  }
  out.encoding = static_cast<ExtensionObject::Encoding>(encoding);
  // The body stays undecoded bytes in both encodings; its length prefix lets the decoder pass over
  // types it does not know.
  if (out.encoding != ExtensionObject::Encoding::None) out.body = readByteString().data;
  return out;
}

DataValue Decoder::readDataValue() {
  DataValue out;
  readDataValueInto(out);
  return out;
}

// Fields absent from the mask are not reset, so out should be fresh. A failed enter returns
// without leave; after a successful one leave must follow, or the depth count would drift.
void Decoder::readDataValueInto(DataValue& out) {
  if (!enter("DataValue")) return;
  uint8_t mask = readByte();
  if (mask & 0x01) {
    out.hasValue = true;
    readVariantInto(out.value);
  }
  if (mask & 0x02) {
    out.hasStatus = true;
    out.status = readStatusCode();
  }
  if (mask & 0x04) {
    out.hasSourceTimestamp = true;
    out.sourceTimestamp = readDateTime();
  }
  // Wire order, not bit order: the source picoseconds come before the server timestamp.
  if (mask & 0x10) out.sourcePicoseconds = readUInt16();
  if (mask & 0x08) {
    out.hasServerTimestamp = true;
    out.serverTimestamp = readDateTime();
  }
  if (mask & 0x20) out.serverPicoseconds = readUInt16();
  leave();
}

DiagnosticInfo Decoder::readDiagnosticInfo() {
  DiagnosticInfo out;
  if (!enter("DiagnosticInfo")) return out;
  uint8_t mask = readByte();
  if (mask & 0x01) out.symbolicId = readInt32();
  if (mask & 0x02) out.namespaceUri = readInt32();
  // The locale precedes the text on the wire although its bit is higher.
  if (mask & 0x08) out.locale = readInt32();
  if (mask & 0x04) out.localizedText = readInt32();
  if (mask & 0x10) out.additionalInfo = readString();
  if (mask & 0x20) out.innerStatusCode = readUInt32();
  if (mask & 0x40) {
    DiagnosticInfo inner = readDiagnosticInfo();
    // A partly read inner value is dropped on error.
    if (!error_) out.inner = std::make_shared<const DiagnosticInfo>(std::move(inner));
  }
  leave();
  return out;
}

Variant::Scalar Decoder::readVariantScalar(BuiltinType type) {
  switch (type) {
    case BuiltinType::Null: return std::monostate{};
    case BuiltinType::Boolean: return readBoolean();
    case BuiltinType::SByte: return readSByte();
    case BuiltinType::Byte: return readByte();
    case BuiltinType::Int16: return readInt16();
    case BuiltinType::UInt16: return readUInt16();
    case BuiltinType::Int32: return readInt32();
    case BuiltinType::UInt32: return readUInt32();
    case BuiltinType::Int64: return readInt64();
    case BuiltinType::UInt64: return readUInt64();
    case BuiltinType::Float: return readFloat();
    case BuiltinType::Double: return readDouble();
    case BuiltinType::String: return readString();
    case BuiltinType::DateTime: return readDateTime();
    case BuiltinType::Guid: return readGuid();
    case BuiltinType::ByteString: return readByteString();
    case BuiltinType::XmlElement: return readXmlElement();
    case BuiltinType::NodeId: return readNodeId();
    case BuiltinType::ExpandedNodeId: return readExpandedNodeId();
    case BuiltinType::StatusCode: return readStatusCode();
    case BuiltinType::QualifiedName: return readQualifiedName();
    case BuiltinType::LocalizedText: return readLocalizedText();
    case BuiltinType::ExtensionObject: return readExtensionObject();
    // Held through pointers because a Variant cannot contain itself by value, directly or within a
    // DataValue.
    case BuiltinType::DataValue: return std::make_shared<const DataValue>(readDataValue());
    case BuiltinType::Variant: return std::make_shared<const Variant>(readVariant());
    case BuiltinType::DiagnosticInfo: return readDiagnosticInfo();
  }
  return std::monostate{};
}

void Decoder::readVariantScalarInto(BuiltinType type, Variant::Scalar& out) {
  // The common types are set in place; the rest take the general way.
  switch (type) {
    case BuiltinType::Boolean: out.emplace<bool>(readBoolean()); return;
    case BuiltinType::SByte: out.emplace<int8_t>(readSByte()); return;
    case BuiltinType::Byte: out.emplace<uint8_t>(readByte()); return;
    case BuiltinType::Int16: out.emplace<int16_t>(readInt16()); return;
    case BuiltinType::UInt16: out.emplace<uint16_t>(readUInt16()); return;
    case BuiltinType::Int32: out.emplace<int32_t>(readInt32()); return;
    case BuiltinType::UInt32: out.emplace<uint32_t>(readUInt32()); return;
    case BuiltinType::Int64: out.emplace<int64_t>(readInt64()); return;
    case BuiltinType::UInt64: out.emplace<uint64_t>(readUInt64()); return;
    case BuiltinType::Float: out.emplace<float>(readFloat()); return;
    case BuiltinType::Double: out.emplace<double>(readDouble()); return;
    case BuiltinType::String: out.emplace<std::string>(readString()); return;
    case BuiltinType::DateTime: out.emplace<DateTime>(readDateTime()); return;
    case BuiltinType::ByteString: out.emplace<ByteString>(readByteString()); return;
    default: out = readVariantScalar(type); return;
  }
}

Variant Decoder::readVariant() {
  Variant out;
  readVariantInto(out);
  return out;
}

// The mask byte holds the type in its low 6 bits, 0x80 for an array and 0x40 for dimensions: 0xC6
// is an Int32 array with dimensions. The exits after a successful enter call leave, on errors too.
void Decoder::readVariantInto(Variant& out) {
  if (!enter("Variant")) return;
  uint8_t mask = readByte();
  uint8_t typeId = mask & 0x3F;
  if (error_) {
    leave();
    return;
  }
  if (typeId > static_cast<uint8_t>(BuiltinType::DiagnosticInfo)) {
    pos_ -= 1;
    fail(status::BadDecodingError, "Variant of unknown type " + std::to_string(typeId));
    leave();
    return;
  }
  auto type = static_cast<BuiltinType>(typeId);
  if (!(mask & 0x80)) {
    if (mask & 0x40) {
      pos_ -= 1;
      fail(status::BadDecodingError, "scalar Variant with array dimensions");
      leave();
      return;
    }
    readVariantScalarInto(type, out.scalar_);
    leave();
    if (error_) {
      // scalar_ may already hold a value that type_ does not match, so the result is reset.
      out = Variant();
      return;
    }
    // Relies on Scalar listing its alternatives in the numeric order of BuiltinType; reordering
    // them would give wrong types here.
    out.type_ = static_cast<BuiltinType>(out.scalar_.index());
    return;
  }
  if (type == BuiltinType::Null) {
    pos_ -= 1;
    fail(status::BadDecodingError, "Variant array without an element type");
    leave();
    return;
  }
  std::vector<Variant> elements = readArray<Variant>(minEncodedSize(type), "Variant array", [&](Decoder& d) {
    return Variant::fromScalar(d.readVariantScalar(type));
  });
  std::vector<int32_t> dims;
  if (mask & 0x40) {
    dims = readArray<int32_t>(4, "Variant array dimensions", [](Decoder& d) { return d.readInt32(); });
    // Dimensions 2 and 3 need exactly 6 elements. Stopping once the product exceeds the element
    // count prevents overflow: the count and a dimension both stay below 2^31, so one more
    // multiplication fits in 64 bits. The mismatch is reported after the loop.
    uint64_t product = 1;
    for (int32_t dim : dims) {
      if (dim < 0) {
        fail(status::BadDecodingError, "Variant array dimension " + std::to_string(dim) + " is negative");
        break;
      }
      product *= static_cast<uint64_t>(dim);
      if (product > elements.size()) break;
    }
    if (!error_ && product != elements.size()) {
      fail(status::BadDecodingError,
           "Variant array dimensions do not match its " + std::to_string(elements.size()) + " elements");
    }
  }
  leave();
  if (error_) return;
  out = Variant::array(type, std::move(elements), std::move(dims));
}

uint32_t Decoder::readArrayLength(size_t minElementBytes, std::string_view what) {
  uint32_t n = readLength(limits_.maxArrayLength, what);
  if (n == 0) return 0;
  // Subtracting from the limit avoids an overflowing sum: with a limit of 1000 and 900 used, 200
  // more are refused since just 100 are free.
  if (n > limits_.maxTotalArrayElements - arrayElements_) {
    fail(status::BadEncodingLimitsExceeded, std::string(what) + " of " + std::to_string(n) +
                                                " elements exceeds the message's limit of " +
                                                std::to_string(limits_.maxTotalArrayElements) + " array elements");
    return 0;
  }
  // The count carries over from one array to the next and is not given back here, so many small
  // arrays add up to the same limit.
  arrayElements_ += n;
  // Dividing avoids an overflowing product: 100 elements of 4 bytes with 200 bytes left fail
  // because 200 / 4 = 50. The first test also keeps a minimum of 0 out of the division.
  if (minElementBytes > 0 && n > remaining() / minElementBytes) {
    fail(status::BadDecodingError, std::string(what) + " of " + std::to_string(n) + " elements cannot fit in the " +
                                       std::to_string(remaining()) + " bytes that remain");
    return 0;
  }
  return n;
}

}  // namespace opcua
