// The OPC UA built-in types as plain C++ values: NodeId, ExpandedNodeId and
// the structured built-ins, Variant and DataValue.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "opcua/error.h"

namespace opcua {

// Built-in type IDs (the encoding mask values of a Variant).
enum class BuiltinType : uint8_t {
  Null = 0,
  Boolean = 1,
  SByte = 2,
  Byte = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Int64 = 8,
  UInt64 = 9,
  Float = 10,
  Double = 11,
  String = 12,
  DateTime = 13,
  Guid = 14,
  ByteString = 15,
  XmlElement = 16,
  NodeId = 17,
  ExpandedNodeId = 18,
  StatusCode = 19,
  QualifiedName = 20,
  LocalizedText = 21,
  ExtensionObject = 22,
  DataValue = 23,
  Variant = 24,
  DiagnosticInfo = 25,
};

// The standard's name of a built-in type ("Int16", "LocalizedText", ...).
std::string_view builtinTypeName(BuiltinType type);

struct ByteString {
  std::vector<uint8_t> data;
  bool isNull = false;  // encoded with length -1
  bool operator==(const ByteString&) const = default;
};

struct XmlElement {
  std::string xml;
  bool operator==(const XmlElement&) const = default;
};

// 100-nanosecond ticks since 1601-01-01T00:00:00Z.
struct DateTime {
  int64_t ticks = 0;
  static constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  // 9999-12-31T23:59:59Z, the latest time a DateTime stands for.
  static constexpr int64_t kMaxTicks = 2650467743990000000LL;
  // The ticks within the range the standard gives DateTime: a value before
  // 1601 (0 or less) is the earliest time, one at or after kMaxTicks the latest.
  constexpr int64_t clampedTicks() const { return ticks < 0 ? 0 : ticks > kMaxTicks ? kMaxTicks : ticks; }
  static DateTime fromUnixNanos(int64_t nanos) { return DateTime{nanos / 100 + kUnixEpochTicks}; }
  static DateTime now();
  int64_t toUnixNanos() const { return (ticks - kUnixEpochTicks) * 100; }
  bool operator==(const DateTime&) const = default;
};

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
  // Canonical text: 8-4-4-4-12 hexadecimal digits, upper case.
  std::string toString() const;
  static Result<Guid> parse(std::string_view text);
  bool operator==(const Guid&) const = default;
};

enum class IdType : uint8_t { Numeric = 0, String = 1, Guid = 2, Opaque = 3 };

struct NodeId {
  uint16_t namespaceIndex = 0;
  IdType type = IdType::Numeric;
  uint32_t numeric = 0;
  std::string string;           // IdType::String
  Guid guid;                    // IdType::Guid
  std::vector<uint8_t> opaque;  // IdType::Opaque

  NodeId() = default;
  NodeId(uint16_t ns, uint32_t id) : namespaceIndex(ns), numeric(id) {}
  static NodeId fromString(uint16_t ns, std::string id);

  // Standard text notation: "i=2258" in namespace 0, "ns=3;s=Name",
  // "ns=2;g=...", "ns=2;b=<base64>".
  static Result<NodeId> parse(std::string_view text);
  std::string toString() const;
  bool isNull() const { return namespaceIndex == 0 && type == IdType::Numeric && numeric == 0; }
  bool operator==(const NodeId&) const = default;
};

struct ExpandedNodeId {
  NodeId nodeId;
  std::string namespaceUri;  // empty when absent
  uint32_t serverIndex = 0;
  // "svr=1;nsu=urn:x;s=Name" style; only the parts that are set.
  std::string toString() const;
  // Parses the NodeId notation optionally preceded by "svr=<index>;" and
  // either "nsu=<namespace URI>;" or "ns=<index>;". The URI ends at the first
  // ';' and is percent-decoded ("%3B" is ';'); toString encodes ';' and '%'
  // again. With "nsu=" the node's namespace index stays 0 until the caller
  // resolves the URI against the server's namespace array.
  static Result<ExpandedNodeId> parse(std::string_view text);
  bool operator==(const ExpandedNodeId&) const = default;
};

struct StatusCode {
  uint32_t code = 0;
  bool isGood() const { return (code & 0xC0000000u) == 0; }
  bool isBad() const { return (code & 0x80000000u) != 0; }
  bool operator==(const StatusCode&) const = default;
};

struct QualifiedName {
  uint16_t namespaceIndex = 0;
  std::string name;
  bool operator==(const QualifiedName&) const = default;
};

struct LocalizedText {
  std::string locale;
  std::string text;
  bool operator==(const LocalizedText&) const = default;
};

struct ExtensionObject {
  enum class Encoding : uint8_t { None = 0, Binary = 1, Xml = 2 };
  NodeId typeId;
  Encoding encoding = Encoding::None;
  std::vector<uint8_t> body;  // the undecoded body (binary or XML text)
  bool operator==(const ExtensionObject&) const = default;
};

struct DiagnosticInfo {
  int32_t symbolicId = -1;
  int32_t namespaceUri = -1;
  int32_t localizedText = -1;
  int32_t locale = -1;
  std::string additionalInfo;
  uint32_t innerStatusCode = 0;
  std::shared_ptr<const DiagnosticInfo> inner;
  bool operator==(const DiagnosticInfo& o) const;
};

class Variant;
struct DataValue;
class Decoder;

// A Variant: empty, one value of a built-in type, or an array of values of one
// built-in type (with optional array dimensions). Values of an array are
// stored as scalar Variants of the array's type.
class Variant {
 public:
  using Scalar = std::variant<std::monostate, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                              uint64_t, float, double, std::string, DateTime, Guid, ByteString, XmlElement, NodeId,
                              ExpandedNodeId, StatusCode, QualifiedName, LocalizedText, ExtensionObject,
                              std::shared_ptr<const DataValue>, std::shared_ptr<const Variant>, DiagnosticInfo>;

  Variant() = default;
  // A scalar of the type given by the C++ type of `value` (int16_t is Int16,
  // uint16_t is UInt16, std::string is String, ...).
  template <class T>
  static Variant scalar(T value) {
    Variant v;
    v.scalar_ = Scalar(std::move(value));
    v.type_ = static_cast<BuiltinType>(v.scalar_.index());
    return v;
  }
  // A scalar of the type that `value` holds (the index of Scalar is the
  // built-in type ID).
  static Variant fromScalar(Scalar value) { return Variant(std::move(value)); }
  // An array of `type`; each element must be a scalar Variant of that type.
  static Variant array(BuiltinType type, std::vector<Variant> elements, std::vector<int32_t> dimensions = {});

  BuiltinType type() const { return type_; }
  bool isEmpty() const { return type_ == BuiltinType::Null && !isArray_; }
  bool isArray() const { return isArray_; }
  bool isScalar() const { return !isArray_ && type_ != BuiltinType::Null; }

  // The scalar value if this is a scalar of C++ type T, else nullptr.
  template <class T>
  const T* get() const {
    return isArray_ ? nullptr : std::get_if<T>(&scalar_);
  }
  const Scalar& scalarValue() const { return scalar_; }
  const std::vector<Variant>& elements() const { return elements_; }
  const std::vector<int32_t>& dimensions() const { return dimensions_; }

  bool operator==(const Variant& o) const;

 private:
  friend class Decoder;  // decodes into a Variant in place
  explicit Variant(Scalar&& value) : type_(static_cast<BuiltinType>(value.index())), scalar_(std::move(value)) {}

  BuiltinType type_ = BuiltinType::Null;
  bool isArray_ = false;
  Scalar scalar_;
  std::vector<Variant> elements_;
  std::vector<int32_t> dimensions_;
};

struct DataValue {
  bool hasValue = false;
  Variant value;
  bool hasStatus = false;
  StatusCode status;  // Good when absent
  bool hasSourceTimestamp = false;
  DateTime sourceTimestamp;
  uint16_t sourcePicoseconds = 0;
  bool hasServerTimestamp = false;
  DateTime serverTimestamp;
  uint16_t serverPicoseconds = 0;
  bool operator==(const DataValue&) const = default;
};

}  // namespace opcua
