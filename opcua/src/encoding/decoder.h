// Binary decoding of the OPC UA built-in types from a byte span.
//
// Every byte is treated as hostile: each length and count is checked against
// the bytes that remain and against DecodeLimits before anything is
// allocated, and nesting (Variant in DataValue in Variant, DiagnosticInfo in
// DiagnosticInfo) is bounded. The first failure is kept in error() with
// status BadDecodingError (malformed input) or BadEncodingLimitsExceeded (a
// limit), naming what was being read and the byte offset; from then on every
// read returns a default value without consuming input, so callers may check
// once at the end of a structure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/error.h"
#include "opcua/types.h"

namespace opcua {

struct DecodeLimits {
  uint32_t maxStringLength = 16 * 1024 * 1024;
  uint32_t maxByteStringLength = 16 * 1024 * 1024;
  uint32_t maxArrayLength = 100000;
  // All array elements of one message together: decoded values take far
  // more memory than their bytes (a Boolean is one byte on the wire, a
  // Variant in memory), so this bounds what one message can make us hold.
  uint32_t maxTotalArrayElements = 1000000;
  int maxDepth = 100;
};

class Decoder {
 public:
  explicit Decoder(std::span<const uint8_t> data, DecodeLimits limits = {}) : data_(data), limits_(limits) {}

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  const DecodeLimits& limits() const { return limits_; }

  // Fails with BadDecodingError when bytes are left over (a message must be
  // consumed exactly).
  void expectEnd(std::string_view what);
  // The next `n` bytes, without copying; empty (and failed) if fewer remain.
  std::span<const uint8_t> readRaw(size_t n, std::string_view what);

  bool readBoolean();
  int8_t readSByte();
  uint8_t readByte();
  int16_t readInt16();
  uint16_t readUInt16();
  int32_t readInt32();
  uint32_t readUInt32();
  int64_t readInt64();
  uint64_t readUInt64();
  float readFloat();
  double readDouble();
  // An enumeration travels as its Int32 value.
  template <class E>
  E readEnum() {
    return static_cast<E>(readInt32());
  }

  std::string readString();  // a null string (length -1) reads as ""
  DateTime readDateTime() { return DateTime{readInt64()}; }
  Guid readGuid();
  ByteString readByteString();
  XmlElement readXmlElement();
  NodeId readNodeId();
  ExpandedNodeId readExpandedNodeId();
  StatusCode readStatusCode() { return StatusCode{readUInt32()}; }
  QualifiedName readQualifiedName();
  LocalizedText readLocalizedText();
  ExtensionObject readExtensionObject();  // the body is kept undecoded
  DataValue readDataValue();
  Variant readVariant();
  // The same into `out`, which must be as default-constructed: a value
  // decoded in place is never moved (an array of results, element by
  // element). What a failure leaves in `out` is empty.
  void readDataValueInto(DataValue& out);
  void readVariantInto(Variant& out);
  DiagnosticInfo readDiagnosticInfo();

  // The Int32 length of an array whose elements take at least
  // `minElementBytes` each on the wire; -1 (null array) reads as 0. The
  // count is checked against the limit and against the bytes remaining.
  uint32_t readArrayLength(size_t minElementBytes, std::string_view what);

  template <class T, class F>
  std::vector<T> readArray(size_t minElementBytes, std::string_view what, F&& readOne) {
    std::vector<T> out;
    uint32_t n = readArrayLength(minElementBytes, what);
    out.reserve(std::min<uint32_t>(n, kMaxReserve));  // grows with what is really there
    for (uint32_t i = 0; i < n && ok(); ++i) out.push_back(readOne(*this));
    return out;
  }
  // The same, each element decoded in place: `readInto(decoder, element)`.
  template <class T, class F>
  void readArrayInPlace(std::vector<T>& out, size_t minElementBytes, std::string_view what, F&& readInto) {
    out.clear();
    uint32_t n = readArrayLength(minElementBytes, what);
    out.reserve(std::min<uint32_t>(n, kMaxReserve));
    for (uint32_t i = 0; i < n && ok(); ++i) readInto(*this, out.emplace_back());
  }
  std::vector<std::string> readStringArray(std::string_view what);

  // Records a failure (the first one is kept); `detail` names what was read.
  void fail(uint32_t status, std::string_view detail);

 private:
  // Whether `n` more bytes are there; a failure otherwise. Called for every
  // field: the check stays inline, the failure does not.
  bool need(size_t n, std::string_view what) {
    if (!error_ && n <= data_.size() - pos_) [[likely]] {
      return true;
    }
    return needFailed(n, what);
  }
  bool needFailed(size_t n, std::string_view what);
  // The nesting depth guard, inline like need().
  bool enter(std::string_view what) {
    if (!error_ && depth_ < limits_.maxDepth) [[likely]] {
      ++depth_;
      return true;
    }
    return enterFailed(what);
  }
  bool enterFailed(std::string_view what);
  void leave() { --depth_; }
  uint32_t readLength(uint32_t limit, std::string_view what);
  Variant::Scalar readVariantScalar(BuiltinType type);
  void readVariantScalarInto(BuiltinType type, Variant::Scalar& out);
  void readNodeIdBody(uint8_t encoding, NodeId& out);

  static constexpr uint32_t kMaxReserve = 4096;

  std::span<const uint8_t> data_;
  DecodeLimits limits_;
  size_t pos_ = 0;
  int depth_ = 0;
  uint32_t arrayElements_ = 0;
  Error error_;
};

// Decodes one value of the whole of `data` with `read` (a Decoder member or
// a function taking Decoder&); leftover bytes are an error.
template <class T, class F>
Result<T> decodeAll(std::span<const uint8_t> data, F&& read, std::string_view what, DecodeLimits limits = {}) {
  Decoder d(data, limits);
  T value = read(d);
  d.expectEnd(what);
  if (!d.ok()) return d.error();
  return value;
}

}  // namespace opcua
