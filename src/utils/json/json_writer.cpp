/*
 * Turns a message object or a single OPC UA value into compact JSON, appending to one string that
 * the caller owns. Two visitors choose the text: one over the kinds of JsonValue, one over the
 * scalar kinds of a Variant. The first passes a held OPC UA value to appendJsonVariant, which
 * sends arrays and scalars down separate paths. A Variant or DataValue nested in a scalar enters
 * through appendJsonVariant again, so the recursion goes as deep as the value is nested. No writer
 * here returns an error.
 */
#include "utils/json/json_writer.h"

#include <span>
#include <type_traits>
#include <vector>

#include "utils/json/base64.h"
#include "utils/json/json_datetime.h"
#include "utils/json/json_number.h"
#include "utils/json/json_string.h"

namespace velmora {
namespace {

// QualifiedName text: "name" in namespace 0, else "ns:name".
std::string qualifiedNameText(const opcua::QualifiedName& name) {
  if (name.namespaceIndex == 0) return name.name;
  return std::to_string(name.namespaceIndex) + ":" + name.name;
}

void appendScalar(std::string& out, const opcua::Variant::Scalar& scalar);

// Closes the recursion for nested values: a present one goes back through appendJsonVariant and
// may itself be an array.
void appendVariantOrNull(std::string& out, const opcua::Variant* value) {
  if (value == nullptr) {
    out.append("null");
  } else {
    appendJsonVariant(out, *value);
  }
}

struct ScalarWriter {
  std::string& out;

  void operator()(std::monostate) const { out.append("null"); }
  void operator()(bool v) const { out.append(v ? "true" : "false"); }
  void operator()(float v) const { appendJsonNumber(out, v); }
  void operator()(double v) const { appendJsonNumber(out, v); }
  // This overload must stay apart from the template below, whose cast to int64_t would turn
  // 18446744073709551615 into -1.
  void operator()(uint64_t v) const { appendJsonInteger(out, v); }
  // Takes the remaining integer widths, which all fit in int64_t. The plain bool and uint64_t
  // overloads win over it for their types, and a uint8_t comes out as a number, not a character.
  template <class T>
  requires(std::is_integral_v<T>) void operator()(T v) const { appendJsonInteger(out, static_cast<int64_t>(v)); }
  void operator()(const std::string& v) const { appendJsonString(out, v); }
  void operator()(const opcua::DateTime& v) const {
    out.push_back('"');
    appendUtcDateTime(out, v);
    out.push_back('"');
  }
  void operator()(const opcua::Guid& v) const { appendJsonString(out, v.toString()); }
  void operator()(const opcua::ByteString& v) const {
    // A null ByteString stays distinct from an empty one, which gives "".
    if (v.isNull) {
      out.append("null");
      return;
    }
    out.push_back('"');
    appendBase64(out, v.data);
    out.push_back('"');
  }
  void operator()(const opcua::XmlElement& v) const { appendJsonString(out, v.xml); }
  void operator()(const opcua::NodeId& v) const { appendJsonString(out, v.toString()); }
  void operator()(const opcua::ExpandedNodeId& v) const { appendJsonString(out, v.toString()); }
  void operator()(const opcua::StatusCode& v) const { appendJsonInteger(out, uint64_t{v.code}); }
  void operator()(const opcua::QualifiedName& v) const { appendJsonString(out, qualifiedNameText(v)); }
  void operator()(const opcua::LocalizedText& v) const { appendJsonString(out, v.text); }
  void operator()(const opcua::ExtensionObject& v) const {
    // "body" comes before "typeId" to keep the byte order of keys that JsonObject gives elsewhere.
    // Base64 text has no characters to escape, so it goes straight between the quotes.
    out.append("{\"body\":\"");
    appendBase64(out, v.body);
    out.append("\",\"typeId\":");
    appendJsonString(out, v.typeId.toString());
    out.push_back('}');
  }
  void operator()(const std::shared_ptr<const opcua::DataValue>& v) const {
    // Testing the pointer first keeps hasValue from being read through null. A DataValue without a
    // value is written like a missing one.
    appendVariantOrNull(out, v && v->hasValue ? &v->value : nullptr);
  }
  void operator()(const std::shared_ptr<const opcua::Variant>& v) const { appendVariantOrNull(out, v.get()); }
  // Diagnostics carry no value of their own.
  void operator()(const opcua::DiagnosticInfo&) const { out.append("null"); }
};

void appendScalar(std::string& out, const opcua::Variant::Scalar& scalar) { std::visit(ScalarWriter{out}, scalar); }

// Writes elements [offset, offset + count) of a multi-dimensional array as
// nested JSON arrays, the first dimension outermost.
void appendNested(std::string& out, std::span<const opcua::Variant> elements, std::span<const int32_t> dimensions) {
  out.push_back('[');
  // `dimensions` must have at least one entry; each level of recursion takes one off. The last
  // level writes the whole span it was given and does not read the dimension's number.
  if (dimensions.size() == 1) {
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendScalar(out, elements[i].scalarValue());
    }
  } else {
    const size_t rows = static_cast<size_t>(dimensions[0]);
    // With dimensions {2, 3} and 6 elements, rows is 2 and rowSize 3, so the rows are elements 0
    // to 2 and 3 to 5, written as [[a,b,c],[d,e,f]]. Zero rows would divide by zero, hence the
    // test; the result is then [].
    const size_t rowSize = rows == 0 ? 0 : elements.size() / rows;
    for (size_t row = 0; row < rows; ++row) {
      if (row > 0) out.push_back(',');
      appendNested(out, elements.subspan(row * rowSize, rowSize), dimensions.subspan(1));
    }
  }
  out.push_back(']');
}

// True when `dimensions` describe more than one dimension and account for
// exactly `count` elements.
bool isMultiDimensional(const std::vector<int32_t>& dimensions, size_t count) {
  if (dimensions.size() < 2) return false;
  size_t product = 1;
  for (int32_t d : dimensions) {
    if (d < 0) return false;
    product *= static_cast<size_t>(d);
    // Stopping here keeps the product from wrapping: with a 64-bit size_t, four dimensions of
    // 65536 would multiply to 0 and seem to match an empty array.
    if (product > count) return false;
  }
  return product == count;
}

void appendArray(std::string& out, const opcua::Variant& value) {
  const auto& elements = value.elements();
  // Checked before the dimensions, so a Byte array becomes one base64 text whatever its shape.
  if (value.type() == opcua::BuiltinType::Byte) {
    std::vector<uint8_t> bytes;
    bytes.reserve(elements.size());
    for (const auto& element : elements) {
      const uint8_t* byte = element.get<uint8_t>();
      // An element that holds no byte becomes 0, so the bytes after it keep their positions.
      bytes.push_back(byte != nullptr ? *byte : 0);
    }
    out.push_back('"');
    appendBase64(out, bytes);
    out.push_back('"');
    return;
  }
  if (isMultiDimensional(value.dimensions(), elements.size())) {
    appendNested(out, elements, value.dimensions());
    return;
  }
  // Dimensions that are missing, single or do not match the element count end here, and the
  // elements are written as one flat array.
  const int32_t flat[] = {static_cast<int32_t>(elements.size())};
  appendNested(out, elements, flat);
}

struct ValueWriter {
  std::string& out;

  void operator()(std::monostate) const { out.append("null"); }
  void operator()(int64_t v) const { appendJsonInteger(out, v); }
  void operator()(double v) const { appendJsonNumber(out, v); }
  void operator()(bool v) const { out.append(v ? "true" : "false"); }
  void operator()(const std::string& v) const { appendJsonString(out, v); }
  void operator()(const HeldVariant& v) const { appendJsonVariant(out, v.get()); }
};

}  // namespace

void appendJsonVariant(std::string& out, const opcua::Variant& value) {
  if (value.isArray()) {
    appendArray(out, value);
  } else {
    appendScalar(out, value.scalarValue());
  }
}

void appendJsonValue(std::string& out, const JsonValue& value) { std::visit(ValueWriter{out}, value); }

void appendJsonObject(std::string& out, const JsonObject& message) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : message) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(out, key);
    out.push_back(':');
    appendJsonValue(out, value);
  }
  out.push_back('}');
}

std::string writeJson(const JsonObject& message) {
  std::string out;
  // A rough guess that saves regrowth: 10 members reserve 336 bytes. Longer text still grows the
  // string as needed.
  out.reserve(16 + message.size() * 32);
  appendJsonObject(out, message);
  return out;
}

}  // namespace velmora
