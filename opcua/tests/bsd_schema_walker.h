// Walks encoded bytes along the field lists of Opc.Ua.Types.bsd (generated
// into message_schemas.inc), independently of the hand-written codecs, and
// records every leaf as "<Structure>.<Field>" → text. Tests use it to check
// that a message encoder writes the standard's fields in the standard's
// order and that its values land in the right fields.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "codec_test_util.h"
#include "encoding/decoder.h"

namespace opcua::testing {

// One row of the schema. lengthField names the sibling field that holds the element count of an
// array; it is empty for a single value.
struct SchemaField {
  std::string_view structure, field, type, lengthField;
};

// The include file is expanded with SCHEMA_FIELD producing a row and SCHEMA_ENUM producing
// nothing. The order of the rows matters, since walkStructure reads the bytes in that order.
inline const std::vector<SchemaField>& schemaFields() {
  static const std::vector<SchemaField> fields = {
#define SCHEMA_FIELD(s, f, t, l) {s, f, t, l},
#define SCHEMA_ENUM(n, b)
#include "message_schemas.inc"
#undef SCHEMA_FIELD
#undef SCHEMA_ENUM
  };
  return fields;
}

// Expands the same include file with the macros' roles swapped, so only the enumeration names
// remain.
inline bool isSchemaEnum(std::string_view name) {
  static const std::vector<std::string_view> enums = {
#define SCHEMA_FIELD(s, f, t, l)
#define SCHEMA_ENUM(n, b) n,
#include "message_schemas.inc"
#undef SCHEMA_FIELD
#undef SCHEMA_ENUM
  };
  for (auto e : enums)
    if (e == name) return true;
  return false;
}

using Leaves = std::multimap<std::string, std::string>;

inline std::string scalarText(const Variant& v) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_arithmetic_v<T>) {
          std::ostringstream s;
          // The unary plus promotes one-byte integers to int; without it a byte 65 would print as
          // "A". A Boolean prints as 1 or 0 here, unlike the "true" or "false" of a Boolean field.
          s << +x;
          return s.str();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          // Other types leave only their type name, so a leaf of this kind says nothing about the
          // value itself.
          return std::string(builtinTypeName(v.type()));
        }
      },
      v.scalarValue());
}

// Keeps a reference to the caller's decoder, which must outlive the walker. Failures are reported
// through that decoder, so its state has to be checked before the leaves are relied on.
class SchemaWalker {
 public:
  explicit SchemaWalker(Decoder& d) : d_(d) {}
  Leaves leaves;

  // A nested structure starts its paths afresh with its own name, not its parent's. Repeated
  // elements therefore share a path, and the multimap keeps each of them.
  void walkStructure(std::string_view name) {
    std::map<std::string_view, int32_t> counts;
    bool found = false;
    for (const auto& f : schemaFields()) {
      if (f.structure != name) continue;
      found = true;
      bool isLength = false;
      // A field counts as a length when a sibling refers to it; it is then used for the loop and
      // not recorded as a leaf.
      for (const auto& g : schemaFields())
        if (g.structure == name && g.lengthField == f.field) isLength = true;
      if (isLength) {
        counts[f.field] = d_.readInt32();
        continue;
      }
      std::string path = std::string(name) + "." + std::string(f.field);
      if (!f.lengthField.empty()) {
        // A count of zero or -1 reads no elements. The ok() check ends the loop at the first
        // failure, so a huge count in damaged bytes does not keep it running.
        for (int32_t i = 0; i < counts[f.lengthField] && d_.ok(); ++i) walkValue(f.type, path);
      } else {
        walkValue(f.type, path);
      }
    }
    // An unknown name would otherwise read nothing and pass for an empty structure.
    if (!found) d_.fail(0x80020000, "no schema for " + std::string(name));
  }

 private:
  void walkValue(std::string_view type, const std::string& path) {
    // "tns:ReadValueId" splits into "tns" and "ReadValueId". Without a colon, find gives npos,
    // npos + 1 wraps to 0, and both parts are the whole string.
    auto colon = type.find(':');
    std::string_view local = type.substr(colon + 1);
    if (type.substr(0, colon) == "tns") {
      if (isSchemaEnum(local)) {
        // Enumerations are read as Int32, so the leaf holds the number and not the enumerator's
        // name.
        leaves.emplace(path, std::to_string(d_.readInt32()));
      } else {
        walkStructure(local);
      }
      return;
    }
    leaves.emplace(path, builtin(local));
  }

  std::string builtin(std::string_view t) {
    if (t == "Boolean") return d_.readBoolean() ? "true" : "false";
    if (t == "Byte") return std::to_string(d_.readByte());
    if (t == "Int32") return std::to_string(d_.readInt32());
    if (t == "UInt32") return std::to_string(d_.readUInt32());
    if (t == "Double") {
      std::ostringstream s;
      s << d_.readDouble();
      return s.str();
    }
    if (t == "String") return d_.readString();
    if (t == "DateTime") return std::to_string(d_.readDateTime().ticks);
    if (t == "ByteString") {
      auto b = d_.readByteString();
      // A null byte string and an empty one stay distinguishable: "null" against empty hex text.
      return b.isNull ? "null" : toHex(b.data);
    }
    if (t == "NodeId") return d_.readNodeId().toString();
    if (t == "ExpandedNodeId") return d_.readExpandedNodeId().toString();
    if (t == "StatusCode") return std::to_string(d_.readStatusCode().code);
    if (t == "QualifiedName") {
      auto q = d_.readQualifiedName();
      return std::to_string(q.namespaceIndex) + ":" + q.name;
    }
    if (t == "LocalizedText") {
      auto l = d_.readLocalizedText();
      return l.locale + "|" + l.text;
    }
    // Only the type ID becomes the leaf; the content is not recorded.
    if (t == "ExtensionObject") return d_.readExtensionObject().typeId.toString();
    if (t == "DiagnosticInfo") return std::to_string(d_.readDiagnosticInfo().symbolicId);
    if (t == "DataValue") {
      auto v = d_.readDataValue();
      // A value 42 with status 0 becomes "42/0".
      return scalarText(v.value) + "/" + std::to_string(v.status.code);
    }
    // The size of an unknown type is not known either, so the fields after it could not be
    // located; the walk has to fail here.
    d_.fail(0x80020000, "schema type " + std::string(t) + " not known to the walker");
    return {};
  }

  Decoder& d_;
};

}  // namespace opcua::testing
