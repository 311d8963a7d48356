/*
 * Turns parsed YAML nodes into typed setting values and writes such values back as YAML text.
 * Reading goes down the node tree recursively, and the form of an unquoted scalar decides its
 * type. Writing starts at the top-level map, where two helpers call each other, one for the
 * entries of a map and one for a single value. Texts and keys are quoted where needed, so that a
 * value keeps its type when the output is read again.
 */
#include "configs/setting_value.h"

#include <algorithm>
#include <cctype>

namespace velmora::configs {

SettingValue SettingValue::ofText(std::string value) {
  SettingValue v;
  v.kind = Kind::Text;
  v.text = std::move(value);
  return v;
}

SettingValue SettingValue::ofBool(bool value) {
  SettingValue v;
  v.kind = Kind::Bool;
  v.boolean = value;
  return v;
}

std::string SettingValue::kindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a bool";
    case Kind::Integer: return "an integer";
    case Kind::Float: return "a number";
    case Kind::Text: return "a text";
    case Kind::List: return "a list";
    case Kind::Map: return "a mapping";
  }
  return "a value";
}

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Compares with the long form of a standard tag, which is what the shorthand !!str stands for.
bool isTag(const YamlNode& node, std::string_view name) {
  return node.tag == std::string("tag:yaml.org,2002:") + std::string(name);
}

Result<SettingValue> scalarSetting(const YamlNode& node) {
  SettingValue out;
  // yaml-cpp gives a quoted scalar the tag "!", so "30" in quotes stays a text while a plain 30
  // becomes an integer. Other tags are not looked at: the value is then typed by its form alone.
  if (node.tag == "!" || isTag(node, "str")) return SettingValue::ofText(node.value);
  PlainScalar plain = resolvePlainScalar(node.value);
  switch (plain.kind) {
    case PlainScalar::Kind::Null: out.kind = SettingValue::Kind::Null; break;
    case PlainScalar::Kind::Bool: out = SettingValue::ofBool(plain.boolean); break;
    case PlainScalar::Kind::Integer:
      out.kind = SettingValue::Kind::Integer;
      out.integer = plain.integer;
      break;
    case PlainScalar::Kind::Float:
      out.kind = SettingValue::Kind::Float;
      out.floating = plain.floating;
      break;
    case PlainScalar::Kind::Text: out = SettingValue::ofText(node.value); break;
  }
  return out;
}

}  // namespace

// Works depth first, and the first error found in a list or mapping ends the whole conversion. A
// null node gives a default SettingValue, whose kind is Null.
Result<SettingValue> settingFromYaml(const YamlNode& node) {
  SettingValue out;
  switch (node.kind) {
    case YamlNode::Kind::Null: return out;
    case YamlNode::Kind::Scalar: return scalarSetting(node);
    case YamlNode::Kind::Sequence:
      out.kind = SettingValue::Kind::List;
      for (const auto& item : node.items) {
        auto value = settingFromYaml(*item);
        if (!value) return value.error();
        out.list.push_back(std::move(value.value()));
      }
      return out;
    case YamlNode::Kind::Mapping:
      out.kind = SettingValue::Kind::Map;
      for (const auto& [key, item] : node.entries) {
        // A null key is refused too, not just a list or a mapping: a scalar is needed for its
        // text, which becomes the key in the map.
        if (key->kind != YamlNode::Kind::Scalar) {
          return Error(key->where() + ": a key must be a plain value, not " + std::string(key->kindName()));
        }
        auto value = settingFromYaml(*item);
        if (!value) return value.error();
        // Keys differing only in letter case are one key; the last one counts.
        out.map[lowerCase(key->value)] = std::move(value.value());
      }
      return out;
  }
  return out;
}

namespace {

// The empty text for other kinds is not reached from here: collections are handled in renderValue,
// and its callers deal with null before calling it.
std::string scalarText(const SettingValue& value) {
  switch (value.kind) {
    case SettingValue::Kind::Bool: return value.boolean ? "true" : "false";
    case SettingValue::Kind::Integer: return value.integer.decimal();
    case SettingValue::Kind::Float: return yamlFloat(value.floating);
    case SettingValue::Kind::Text: return yamlText(value.text);
    default: return "";
  }
}

bool isEmptyCollection(const SettingValue& value) {
  return (value.kind == SettingValue::Kind::List && value.list.empty()) ||
         (value.kind == SettingValue::Kind::Map && value.map.empty());
}

void renderValue(std::string& out, const SettingValue& value, const std::string& indent);

void renderMapEntries(std::string& out, const std::map<std::string, SettingValue>& map, const std::string& indent) {
  for (const auto& [key, value] : map) {
    // SettingsStore::find treats a null file value as absent, so a top-level key left out here is
    // looked up just as before.
    if (value.kind == SettingValue::Kind::Null) continue;
    out += indent + yamlText(key) + ":";
    renderValue(out, value, indent);
  }
}

// Writes what follows "key:" or "-" (without the blank), ending the line.
void renderValue(std::string& out, const SettingValue& value, const std::string& indent) {
  // An empty collection needs the bracket form: "hosts:" with nothing below it would read back as
  // null, not as an empty list.
  if (isEmptyCollection(value)) {
    out += value.kind == SettingValue::Kind::List ? " []\n" : " {}\n";
    return;
  }
  const std::string inner = indent + "    ";
  switch (value.kind) {
    case SettingValue::Kind::Map:
      out += "\n";
      renderMapEntries(out, value.map, inner);
      return;
    case SettingValue::Kind::List:
      out += "\n";
      // With indent "" and the list a, b under the key hosts, inner is four spaces and the result
      // is "hosts:", then "    - a", then "    - b". An element that is itself a collection starts
      // on the next line, four spaces deeper than its dash.
      for (const auto& item : value.list) {
        out += inner + "-";
        // Unlike in a map, a null is written out here, as dropping it would shift the elements
        // after it.
        if (item.kind == SettingValue::Kind::Null) {
          out += " null\n";
        } else {
          renderValue(out, item, inner);
        }
      }
      return;
    default: out += " " + scalarText(value) + "\n";
  }
}

}  // namespace

std::string renderSettingsYaml(const std::map<std::string, SettingValue>& settings) {
  std::string out;
  renderMapEntries(out, settings, "");
  return out;
}

}  // namespace velmora::configs
