/*
 * Writes a ServiceConfig as YAML text, and builds YAML node trees for status bindings and
 * subscriptions, both by walking the schema tables so that keys follow table order. For text,
 * render returns a record's lines without outer indentation, and nest or putList shifts them right
 * as each enclosing level takes them in.
 */
#include <map>
#include <type_traits>
#include <vector>

#include "configs/service_config_schema.h"
#include "configs/service_config_yaml.h"
#include "configs/yaml_scalar.h"

namespace velmora::configs {

namespace {

using Lines = std::vector<std::string>;

void put(Lines& lines, const std::string& key, const std::string& scalar) { lines.push_back(key + ": " + scalar); }

// Inner lines keep the indentation they already have, so a line two levels down ends up with four
// spaces.
void nest(Lines& lines, const std::string& key, const Lines& inner) {
  lines.push_back(key + ":");
  for (const auto& line : inner) lines.push_back("  " + line);
}

std::string scalar(const std::string& text) { return yamlText(text); }
std::string scalar(int64_t number) { return std::to_string(number); }
std::string scalar(bool flag) { return flag ? "true" : "false"; }

// Declared ahead because putList and render call each other.
template <SchemaRecord T>
Lines render(const T& record);

template <class List>
void putList(Lines& lines, const std::string& key, const List& items) {
  if (items.empty()) {
    // A bare "key:" would read back as null, so an empty list is spelled out.
    lines.push_back(key + ": []");
    return;
  }
  lines.push_back(key + ":");
  for (const auto& item : items) {
    Lines inner = render(item);
    // The dash takes the place of the first line's indentation, which keeps the record's keys
    // aligned: "- title: a", then "  datatype: b".
    for (size_t i = 0; i < inner.size(); ++i) lines.push_back((i == 0 ? "- " : "  ") + inner[i]);
  }
}

void putMapping(Lines& lines, const std::string& key, const std::map<std::string, int64_t>& mapping) {
  if (mapping.empty()) {
    put(lines, key, "{}");
    return;
  }
  Lines inner;
  // These names are data and go through yamlText, while schema keys are written as they are.
  for (const auto& [name, number] : mapping) put(inner, yamlText(name), scalar(number));
  nest(lines, key, inner);
}

template <SchemaRecord T>
Lines render(const T& record) {
  Lines lines;
  forEachField<T>([&](const auto& f) {
    const auto& value = record.*(f.member);
    using Member = std::remove_cvref_t<decltype(value)>;
    if constexpr (SchemaRecord<Member>) {
      nest(lines, f.key, render(value));
    } else if constexpr (std::is_same_v<Member, std::map<std::string, int64_t>>) {
      putMapping(lines, f.key, value);
    } else if constexpr (std::is_same_v<Member, std::string> || std::is_same_v<Member, int64_t> ||
                         std::is_same_v<Member, bool>) {
      put(lines, f.key, scalar(value));
    } else {
      // Takes every remaining member type, so a new one must be a list of schema records or get
      // its own branch above.
      putList(lines, f.key, value);
    }
  });
  return lines;
}

// The rewrite replaces handshake records, whose fields are texts; a record
// with other kinds of fields needs their overloads here.
YamlNodePtr treeOf(const std::string& text) { return yamlTextNode(text); }

// Declared ahead for the vector overload below, which calls it on record items.
template <SchemaRecord T>
YamlNodePtr treeOf(const T& record);

template <class T>
YamlNodePtr treeOf(const std::vector<T>& items) {
  auto node = std::make_shared<YamlNode>();
  node->kind = YamlNode::Kind::Sequence;
  for (const auto& item : items) node->items.push_back(treeOf(item));
  return node;
}

template <SchemaRecord T>
YamlNodePtr treeOf(const T& record) {
  auto node = std::make_shared<YamlNode>();
  node->kind = YamlNode::Kind::Mapping;
  forEachField<T>([&](const auto& f) { node->entries.emplace_back(yamlTextNode(f.key), treeOf(record.*(f.member))); });
  return node;
}

}  // namespace

YamlNodePtr yamlTreeOf(const PublishingStatusBindings& bindings) { return treeOf(bindings); }
YamlNodePtr yamlTreeOf(const std::vector<SubscribeStatusConfig>& subscriptions) { return treeOf(subscriptions); }

std::string renderServiceConfig(const ServiceConfig& config) {
  std::string out;
  for (const auto& line : render(config)) out += line + "\n";
  return out;
}

}  // namespace velmora::configs
