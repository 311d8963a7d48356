// Binary encoding of the OPC UA built-in types into a growing byte buffer.
//
// The encoder appends little-endian values to its buffer. Encoding fails only
// for values that cannot be represented on the wire (a string longer than
// 2^31-1 bytes, an array element of the wrong type, nesting deeper than the
// limit); the first such failure is kept in error() and later writes still
// append, so callers check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/error.h"
#include "opcua/types.h"

namespace opcua {

class Encoder {
 public:
  Encoder() = default;
  // Starts with `initial` (for example room reserved for a message header)
  // and appends after it.
  explicit Encoder(std::vector<uint8_t> initial) : buffer_(std::move(initial)) {}

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  size_t size() const { return buffer_.size(); }
  std::span<const uint8_t> bytes() const { return buffer_; }
  std::vector<uint8_t> take() { return std::move(buffer_); }
  void reserve(size_t bytes) { buffer_.reserve(bytes); }

  // Overwrites four bytes at `offset` (a length written after its content).
  void patchUInt32(size_t offset, uint32_t value);
  void writeRaw(std::span<const uint8_t> bytes);

  void writeBoolean(bool value) { writeByte(value ? 1 : 0); }
  void writeSByte(int8_t value) { writeByte(static_cast<uint8_t>(value)); }
  void writeByte(uint8_t value) { buffer_.push_back(value); }
  void writeInt16(int16_t value) { writeUInt16(static_cast<uint16_t>(value)); }
  void writeUInt16(uint16_t value);
  void writeInt32(int32_t value) { writeUInt32(static_cast<uint32_t>(value)); }
  void writeUInt32(uint32_t value);
  void writeInt64(int64_t value) { writeUInt64(static_cast<uint64_t>(value)); }
  void writeUInt64(uint64_t value);
  void writeFloat(float value);
  void writeDouble(double value);
  // An enumeration travels as its Int32 value.
  template <class E>
  void writeEnum(E value) {
    writeInt32(static_cast<int32_t>(value));
  }

  void writeString(std::string_view value);
  void writeNullString() { writeInt32(-1); }
  void writeDateTime(DateTime value) { writeInt64(value.ticks); }
  void writeGuid(const Guid& value);
  void writeByteString(const ByteString& value);
  void writeByteString(std::span<const uint8_t> value);  // empty is written as length 0
  void writeXmlElement(const XmlElement& value) { writeString(value.xml); }
  void writeNodeId(const NodeId& value);
  void writeExpandedNodeId(const ExpandedNodeId& value);
  void writeStatusCode(StatusCode value) { writeUInt32(value.code); }
  void writeQualifiedName(const QualifiedName& value);
  void writeLocalizedText(const LocalizedText& value);
  void writeExtensionObject(const ExtensionObject& value);
  void writeDataValue(const DataValue& value);
  void writeVariant(const Variant& value);
  void writeDiagnosticInfo(const DiagnosticInfo& value);

  // An array: Int32 length, then each element through `writeOne`.
  template <class T, class F>
  void writeArray(const std::vector<T>& values, F&& writeOne) {
    if (!checkArrayLength(values.size())) return;
    writeInt32(static_cast<int32_t>(values.size()));
    for (const auto& v : values) writeOne(*this, v);
  }
  void writeStringArray(const std::vector<std::string>& values);

  // Records an encoding failure (the first one is kept).
  void fail(uint32_t status, std::string_view detail);

 private:
  bool checkArrayLength(size_t length);
  void writeVariantScalar(const Variant::Scalar& value, BuiltinType type);

  std::vector<uint8_t> buffer_;
  Error error_;
  int depth_ = 0;
};

}  // namespace opcua
