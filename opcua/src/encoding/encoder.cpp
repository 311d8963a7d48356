/*
 * Appends OPC UA built-in values to one growing byte buffer, the multi-byte integers least
 * significant byte first. Composite writers reduce to the integer, string and raw writers, and
 * optional fields are announced by a mask byte written ahead of them. DataValue, Variant and
 * DiagnosticInfo can contain one another or themselves, so they share one depth counter that
 * bounds the recursion. A failure does not stop the output: it is recorded once, and the bytes are
 * meaningful only if ok() still holds at the end.
 */
#include "encoding/encoder.h"

#include <bit>
#include <cstring>
#include <limits>

#include "opcua/status_codes.h"

namespace opcua {

namespace {

// Equal to the default DecodeLimits::maxDepth. The failure messages below spell out 100, so they
// must change with it.
constexpr int kMaxDepth = 100;

// Bytes of `value` in little-endian order.
template <class T>
void appendLittleEndian(std::vector<uint8_t>& out, T value) {
  // An unsigned type keeps the shift free of sign extension; signed values are cast before they
  // get here. For 0x1234 the loop appends 34, then 12.
  static_assert(std::is_unsigned_v<T>);
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void Encoder::fail(uint32_t status, std::string_view detail) {
  // Later failures are often consequences of the first, so only the first is kept.
  if (error_) return;
  error_ = Error(statusText(status) + ": " + std::string(detail), status);
}

void Encoder::patchUInt32(size_t offset, uint32_t value) {
  // The four bytes must already be in the buffer, since patching never grows it.
  if (offset + 4 > buffer_.size()) {
    fail(status::BadInternalError, "length patched beyond the end of the buffer");
    return;
  }
  for (size_t i = 0; i < 4; ++i) buffer_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// No length is written, so the reader must know the size some other way. `bytes` must not view
// this encoder's own buffer: inserting may reallocate it.
void Encoder::writeRaw(std::span<const uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

void Encoder::writeUInt16(uint16_t value) { appendLittleEndian(buffer_, value); }
void Encoder::writeUInt32(uint32_t value) { appendLittleEndian(buffer_, value); }
void Encoder::writeUInt64(uint64_t value) { appendLittleEndian(buffer_, value); }
// The bit pattern is sent, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void Encoder::writeFloat(float value) { writeUInt32(std::bit_cast<uint32_t>(value)); }
void Encoder::writeDouble(double value) { writeUInt64(std::bit_cast<uint64_t>(value)); }

// Lengths are signed Int32 on the wire, so 2^31-1 is the largest. On failure the null length -1 is
// written here, and writeArray must then write neither a length nor elements.
bool Encoder::checkArrayLength(size_t length) {
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    fail(status::BadEncodingLimitsExceeded, "array of " + std::to_string(length) + " elements");
    writeInt32(-1);
    return false;
  }
  return true;
}

void Encoder::writeString(std::string_view value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    fail(status::BadEncodingLimitsExceeded, "string of " + std::to_string(value.size()) + " bytes");
    writeInt32(-1);
    return;
  }
  // The length counts bytes, not characters, and no terminator follows. An empty string gets
  // length 0, which differs from the -1 of writeNullString().
  writeInt32(static_cast<int32_t>(value.size()));
  buffer_.insert(buffer_.end(), value.begin(), value.end());
}

void Encoder::writeStringArray(const std::vector<std::string>& values) {
  writeArray(values, [](Encoder& e, const std::string& s) { e.writeString(s); });
}

void Encoder::writeGuid(const Guid& value) {
  writeUInt32(value.data1);
  writeUInt16(value.data2);
  writeUInt16(value.data3);
  // Only the first three parts are integers with a byte order; the last part is copied in the
  // order it is stored.
  writeRaw(value.data4);
}

void Encoder::writeByteString(const ByteString& value) {
  // Null and empty stay distinct: null is length -1, while an empty value goes through the span
  // overload and gets length 0.
  if (value.isNull) {
    writeInt32(-1);
    return;
  }
  writeByteString(std::span<const uint8_t>(value.data));
}

void Encoder::writeByteString(std::span<const uint8_t> value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    fail(status::BadEncodingLimitsExceeded, "byte string of " + std::to_string(value.size()) + " bytes");
    writeInt32(-1);
    return;
  }
  writeInt32(static_cast<int32_t>(value.size()));
  writeRaw(value);
}

// The node ID with `flags` (ExpandedNodeId's namespace URI and server index
// bits) in the encoding byte; numeric IDs take the shortest form.
static void writeNodeIdWithFlags(Encoder& e, const NodeId& n, uint8_t flags) {
  // The low bits of the encoding byte select the form, 0 to 5 here, so the flags 0x80 and 0x40 can
  // be OR-ed in without a clash.
  switch (n.type) {
    case IdType::Numeric:
      // Namespace 0 is implied by this form. Identifier 85 in namespace 0 takes two bytes, 00 55;
      // 1000 in namespace 2 takes four, 01 02 E8 03; namespace 300 needs the seven-byte form
      // whatever the identifier.
      if (n.namespaceIndex == 0 && n.numeric <= 0xFF) {
        e.writeByte(0x00 | flags);
        e.writeByte(static_cast<uint8_t>(n.numeric));
      } else if (n.namespaceIndex <= 0xFF && n.numeric <= 0xFFFF) {
        e.writeByte(0x01 | flags);
        e.writeByte(static_cast<uint8_t>(n.namespaceIndex));
        e.writeUInt16(static_cast<uint16_t>(n.numeric));
      } else {
        e.writeByte(0x02 | flags);
        e.writeUInt16(n.namespaceIndex);
        e.writeUInt32(n.numeric);
      }
      return;
    case IdType::String:
      e.writeByte(0x03 | flags);
      e.writeUInt16(n.namespaceIndex);
      e.writeString(n.string);
      return;
    case IdType::Guid:
      e.writeByte(0x04 | flags);
      e.writeUInt16(n.namespaceIndex);
      e.writeGuid(n.guid);
      return;
    case IdType::Opaque:
      e.writeByte(0x05 | flags);
      e.writeUInt16(n.namespaceIndex);
      e.writeByteString(std::span<const uint8_t>(n.opaque));
      return;
  }
  // Reached only when the type is none of the four above; nothing has been written for the node ID
  // by then.
  e.fail(status::BadEncodingError, "node ID of unknown identifier type");
}

void Encoder::writeNodeId(const NodeId& value) { writeNodeIdWithFlags(*this, value, 0); }

void Encoder::writeExpandedNodeId(const ExpandedNodeId& value) {
  // The flags belong in the encoding byte, which comes first, so they are settled before the node
  // ID is written. The optional parts follow it, URI before server index.
  uint8_t flags = 0;
  if (!value.namespaceUri.empty()) flags |= 0x80;
  if (value.serverIndex != 0) flags |= 0x40;
  writeNodeIdWithFlags(*this, value.nodeId, flags);
  if (flags & 0x80) writeString(value.namespaceUri);
  if (flags & 0x40) writeUInt32(value.serverIndex);
}

void Encoder::writeQualifiedName(const QualifiedName& value) {
  writeUInt16(value.namespaceIndex);
  // An empty name is sent as a null string, length -1, rather than as length 0.
  if (value.name.empty()) {
    writeNullString();
  } else {
    writeString(value.name);
  }
}

void Encoder::writeLocalizedText(const LocalizedText& value) {
  // Empty parts are left out altogether, so a text with neither locale nor text is the single byte
  // 0.
  uint8_t mask = (value.locale.empty() ? 0 : 0x01) | (value.text.empty() ? 0 : 0x02);
  writeByte(mask);
  if (mask & 0x01) writeString(value.locale);
  if (mask & 0x02) writeString(value.text);
}

void Encoder::writeExtensionObject(const ExtensionObject& value) {
  writeNodeId(value.typeId);
  writeByte(static_cast<uint8_t>(value.encoding));
  // Without an encoding the object ends at this byte, with no length after it. A body that is
  // present anyway is reported and not written.
  if (value.encoding == ExtensionObject::Encoding::None) {
    if (!value.body.empty()) fail(status::BadEncodingError, "extension object with a body but no encoding");
    return;
  }
  writeByteString(std::span<const uint8_t>(value.body));
}

void Encoder::writeDataValue(const DataValue& value) {
  // Levels 1 to 100 pass and the 101st fails. A DataValue holding a Variant uses two levels, and
  // every exit must undo the increment. The mask 0 written on failure is a complete, empty
  // DataValue.
  if (++depth_ > kMaxDepth) {
    fail(status::BadEncodingLimitsExceeded, "data value nested deeper than 100 levels");
    --depth_;
    writeByte(0);
    return;
  }
  // A nonzero status is sent even when hasStatus is unset, so a bad status is not lost.
  bool hasStatus = value.hasStatus || value.status.code != 0;
  uint8_t mask = 0;
  if (value.hasValue) mask |= 0x01;
  if (hasStatus) mask |= 0x02;
  if (value.hasSourceTimestamp) mask |= 0x04;
  if (value.hasServerTimestamp) mask |= 0x08;
  // Picoseconds refine a timestamp, so they are sent only along with one, and only when nonzero.
  if (value.hasSourceTimestamp && value.sourcePicoseconds != 0) mask |= 0x10;
  if (value.hasServerTimestamp && value.serverPicoseconds != 0) mask |= 0x20;
  writeByte(mask);
  if (mask & 0x01) writeVariant(value.value);
  if (mask & 0x02) writeStatusCode(value.status);
  if (mask & 0x04) writeDateTime(value.sourceTimestamp);
  // The wire order is not the bit order: each picoseconds field directly follows its own
  // timestamp.
  if (mask & 0x10) writeUInt16(value.sourcePicoseconds);
  if (mask & 0x08) writeDateTime(value.serverTimestamp);
  if (mask & 0x20) writeUInt16(value.serverPicoseconds);
  --depth_;
}

void Encoder::writeDiagnosticInfo(const DiagnosticInfo& value) {
  if (++depth_ > kMaxDepth) {
    fail(status::BadEncodingLimitsExceeded, "diagnostic info nested deeper than 100 levels");
    --depth_;
    writeByte(0);
    return;
  }
  uint8_t mask = 0;
  // For the four Int32 fields -1 means absent, so index 0 is a real value and is written.
  if (value.symbolicId != -1) mask |= 0x01;
  if (value.namespaceUri != -1) mask |= 0x02;
  if (value.localizedText != -1) mask |= 0x04;
  if (value.locale != -1) mask |= 0x08;
  if (!value.additionalInfo.empty()) mask |= 0x10;
  if (value.innerStatusCode != 0) mask |= 0x20;
  if (value.inner != nullptr) mask |= 0x40;
  writeByte(mask);
  if (mask & 0x01) writeInt32(value.symbolicId);
  if (mask & 0x02) writeInt32(value.namespaceUri);
  // Locale precedes localized text on the wire although its mask bit is the higher one.
  if (mask & 0x08) writeInt32(value.locale);
  if (mask & 0x04) writeInt32(value.localizedText);
  if (mask & 0x10) writeString(value.additionalInfo);
  if (mask & 0x20) writeUInt32(value.innerStatusCode);
  if (mask & 0x40) writeDiagnosticInfo(*value.inner);
  --depth_;
}

void Encoder::writeVariantScalar(const Variant::Scalar& value, BuiltinType type) {
  // Relies on the alternatives of Variant::Scalar standing in the numeric order of BuiltinType. On
  // a mismatch nothing is written for the value.
  if (value.index() != static_cast<size_t>(type)) {
    fail(status::BadEncodingError, "variant element of type " +
                                       std::string(builtinTypeName(static_cast<BuiltinType>(value.index()))) +
                                       " in an array of " + std::string(builtinTypeName(type)));
    return;
  }
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A null value has no bytes of its own; the type byte from writeVariant is its whole
        // encoding.
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          writeBoolean(v);
        } else if constexpr (std::is_same_v<T, int8_t>) {
          writeSByte(v);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          writeByte(v);
        } else if constexpr (std::is_same_v<T, int16_t>) {
          writeInt16(v);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
          writeUInt16(v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          writeInt32(v);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          writeUInt32(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          writeInt64(v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          writeUInt64(v);
        } else if constexpr (std::is_same_v<T, float>) {
          writeFloat(v);
        } else if constexpr (std::is_same_v<T, double>) {
          writeDouble(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writeString(v);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          writeDateTime(v);
        } else if constexpr (std::is_same_v<T, Guid>) {
          writeGuid(v);
        } else if constexpr (std::is_same_v<T, ByteString>) {
          writeByteString(v);
        } else if constexpr (std::is_same_v<T, XmlElement>) {
          writeXmlElement(v);
        } else if constexpr (std::is_same_v<T, NodeId>) {
          writeNodeId(v);
        } else if constexpr (std::is_same_v<T, ExpandedNodeId>) {
          writeExpandedNodeId(v);
        } else if constexpr (std::is_same_v<T, StatusCode>) {
          writeStatusCode(v);
        } else if constexpr (std::is_same_v<T, QualifiedName>) {
          writeQualifiedName(v);
        } else if constexpr (std::is_same_v<T, LocalizedText>) {
          writeLocalizedText(v);
        } else if constexpr (std::is_same_v<T, ExtensionObject>) {
          writeExtensionObject(v);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const DataValue>>) {
          // A null pointer is encoded as a default value, so the element still occupies its place
          // in the array.
          writeDataValue(v ? *v : DataValue{});
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Variant>>) {
          writeVariant(v ? *v : Variant{});
        } else if constexpr (std::is_same_v<T, DiagnosticInfo>) {
          writeDiagnosticInfo(v);
        }
      },
      value);
}

void Encoder::writeVariant(const Variant& value) {
  if (++depth_ > kMaxDepth) {
    fail(status::BadEncodingLimitsExceeded, "variant nested deeper than 100 levels");
    --depth_;
    writeByte(0);
    return;
  }
  uint8_t type = static_cast<uint8_t>(value.type());
  if (!value.isArray()) {
    writeByte(type);
    writeVariantScalar(value.scalarValue(), value.type());
    --depth_;
    return;
  }
  // The element type shares its byte with the two array flags, so it must be a known built-in type
  // before they are added.
  if (value.type() == BuiltinType::Null || type > static_cast<uint8_t>(BuiltinType::DiagnosticInfo)) {
    fail(status::BadEncodingError, "variant array without an element type");
    writeByte(0);
    --depth_;
    return;
  }
  const auto& dims = value.dimensions();
  if (!dims.empty()) {
    uint64_t product = 1;
    for (int32_t d : dims) {
      // UINT64_MAX marks a mismatch and sticks. Marking as soon as the product passes the element
      // count also keeps it from growing until it wraps. With 6 elements, {2, 3} gives 2, then 6
      // and matches; {4, 4} gives 4, then 16 and is marked.
      if (d < 0) product = UINT64_MAX;
      if (product != UINT64_MAX) product *= static_cast<uint64_t>(d);
      if (product > value.elements().size()) product = UINT64_MAX;
    }
    if (product != value.elements().size()) {
      fail(status::BadEncodingError,
           "variant array dimensions do not match its " + std::to_string(value.elements().size()) + " elements");
    }
  }
  // 0x80 marks an array and 0x40 says that dimensions follow. Int32 is type 6, so a matrix of
  // Int32 starts with 0xC6.
  writeByte(static_cast<uint8_t>(type | 0x80 | (dims.empty() ? 0 : 0x40)));
  writeArray(value.elements(), [&](Encoder& e, const Variant& element) {
    // One type byte covers all elements, leaving no place to mark one as an array. Arrays nest
    // only through the element type Variant, whose elements are written with their own type byte.
    if (element.isArray()) {
      e.fail(status::BadEncodingError, "variant array element that is itself an array");
      return;
    }
    e.writeVariantScalar(element.scalarValue(), value.type());
  });
  // The dimensions come after the elements, as an Int32 array with its own length.
  if (!dims.empty()) writeArray(dims, [](Encoder& e, int32_t d) { e.writeInt32(d); });
  --depth_;
}

}  // namespace opcua
