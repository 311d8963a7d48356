/*
 * Decodes a YAML document into a ServiceConfig and renders a ServiceConfig back to YAML text. For
 * decoding, each record type has a function that maps key names to closures bound to one object;
 * Reader looks up the document's keys there and calls the closure with the node and its path. All
 * closures share one Reader, which gathers the faults and goes on. For rendering, each record
 * becomes a list of lines that its parent indents. The key names are spelled out on both sides, so
 * a new key needs a row in each to survive a round trip.
 */
#include "configs/service_config_yaml.h"

#include <functional>
#include <map>
#include <type_traits>
#include <vector>

#include "configs/yaml_scalar.h"

namespace velmora::configs {

namespace {

// Compares the full form of a tag: !!str in a document stands for tag:yaml.org,2002:str.
bool hasTag(const YamlNode& node, std::string_view name) {
  return node.tag == std::string("tag:yaml.org,2002:") + std::string(name);
}

bool isQuotedOrText(const YamlNode& node) { return node.tag == "!" || hasTag(node, "str"); }

// An optional sign and digits: an integer, however large.
bool isDecimalDigits(std::string_view text) {
  // Only one sign is dropped, so "-12" passes, while "--12" fails at the second dash and a lone
  // "-" fails as empty.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    // Underscores count as digit separators, so 1_000 passes.
    if ((c < '0' || c > '9') && c != '_') return false;
  }
  return true;
}

// Converts nodes to values and collects what went wrong. The conversions write to `out` only once
// the value is known to be good, so a faulty scalar leaves the previous value in place.
class Reader {
 public:
  using Fields = std::map<std::string, std::function<void(const YamlNode&, const std::string&)>>;

  void text(const YamlNode& node, const std::string& path, std::string& out) {
    if (node.kind == YamlNode::Kind::Null) {
      out.clear();
    } else if (node.kind == YamlNode::Kind::Scalar) {
      // The characters are kept as written whatever they look like: a plain 007 stays "007" and a
      // plain true stays "true".
      out = node.value;
    } else {
      fail(node, path, "expected a text, found " + std::string(node.kindName()));
    }
  }

  void integer(const YamlNode& node, const std::string& path, int64_t& out) {
    if (node.kind == YamlNode::Kind::Null) {
      out = 0;
      return;
    }
    if (node.kind != YamlNode::Kind::Scalar) {
      fail(node, path, "expected an integer, found " + std::string(node.kindName()));
      return;
    }
    // Has to come before the scalar is resolved, because resolving looks at the characters alone
    // and would take a quoted "5" for the number 5.
    if (isQuotedOrText(node)) {
      fail(node, path, "cannot read the text \"" + node.value + "\" as an integer");
      return;
    }
    PlainScalar plain = resolvePlainScalar(node.value);
    // Digits that resolved as a float mean a whole number too large for the integer form, which
    // deserves a range message and not "cannot read".
    if (plain.kind == PlainScalar::Kind::Float && isDecimalDigits(node.value)) {
      fail(node, path, "the integer " + node.value + " is out of range");
      return;
    }
    if (plain.kind != PlainScalar::Kind::Integer) {
      fail(node, path, "cannot read \"" + node.value + "\" as an integer");
      return;
    }
    // The resolved integer may still lie outside int64_t, in which case the optional is empty.
    auto value = plain.integer.toInt64();
    if (!value) {
      fail(node, path, "the integer " + node.value + " is out of range");
      return;
    }
    out = *value;
  }

  void boolean(const YamlNode& node, const std::string& path, bool& out) {
    if (node.kind == YamlNode::Kind::Null) {
      out = false;
      return;
    }
    if (node.kind != YamlNode::Kind::Scalar) {
      fail(node, path, "expected a bool, found " + std::string(node.kindName()));
      return;
    }
    // Left empty both for quoted text and for a plain word that is not a bool, so a single check
    // below covers the two.
    std::optional<bool> value;
    if (!isQuotedOrText(node)) value = yaml11Bool(node.value);
    if (!value) {
      fail(node, path,
           "cannot read " + std::string(isQuotedOrText(node) ? "the text " : "") + "\"" +
               node.value + "\" as a bool (true/false, yes/no, on/off)");
      return;
    }
    out = *value;
  }

  // Reads a mapping onto a record through its fields; null resets the record.
  template <class T>
  void record(const YamlNode& node, const std::string& path, T& out,
              const std::type_identity_t<std::function<Fields(T&)>>& fieldsOf) {
    if (node.kind == YamlNode::Kind::Null) {
      // An explicit null resets the whole record, whereas leaving out its key changes nothing.
      out = T{};
      return;
    }
    if (node.kind != YamlNode::Kind::Mapping) {
      fail(node, path, "expected a mapping, found " + std::string(node.kindName()));
      return;
    }
    // The closures are bound to this very `out`, so the map is built anew for each record and
    // dropped when the call ends.
    Fields fields = fieldsOf(out);
    for (const auto& [key, value] : node.entries) {
      if (key->kind != YamlNode::Kind::Scalar) continue;
      auto field = fields.find(key->value);
      // Unknown keys are passed over without a fault.
      if (field == fields.end()) continue;
      // Extends the path with a dot, as in discovery.maxDepth, so that a fault names the exact
      // field.
      field->second(*value, path.empty() ? key->value : path + "." + key->value);
    }
  }

  // std::type_identity_t keeps `fieldsOf` out of template deduction, so callers can pass a lambda
  // and have it converted to std::function.
  template <class T>
  void list(const YamlNode& node, const std::string& path, std::vector<T>& out,
            const std::type_identity_t<std::function<Fields(T&)>>& fieldsOf) {
    if (node.kind == YamlNode::Kind::Null) {
      out.clear();
      return;
    }
    if (node.kind != YamlNode::Kind::Sequence) {
      fail(node, path, "expected a list, found " + std::string(node.kindName()));
      return;
    }
    // A list in the document replaces the old one entirely; its items start from defaults and not
    // from the earlier entries.
    out.clear();
    for (size_t i = 0; i < node.items.size(); ++i) {
      out.emplace_back();
      // The closures made inside this call refer to out.back() and are gone when it returns, so a
      // later emplace_back may move the items.
      record<T>(*node.items[i], path + "[" + std::to_string(i) + "]", out.back(), fieldsOf);
    }
  }

  // Reads a mapping of free names to integers, so names are not checked against a table as record
  // keys are.
  void integerMap(const YamlNode& node, const std::string& path,
                  std::map<std::string, int64_t>& out) {
    if (node.kind == YamlNode::Kind::Null) {
      out.clear();
      return;
    }
    if (node.kind != YamlNode::Kind::Mapping) {
      fail(node, path, "expected a mapping, found " + std::string(node.kindName()));
      return;
    }
    out.clear();
    for (const auto& [key, value] : node.entries) {
      if (key->kind != YamlNode::Kind::Scalar) {
        fail(*key, path, "a key must be a plain value, not " + std::string(key->kindName()));
        // Only this entry is dropped; the remaining ones are still read.
        continue;
      }
      // Declared inside the loop so that an unreadable value leaves 0 and not the previous entry's
      // number. With a repeated name the last value wins.
      int64_t number = 0;
      integer(*value, path + "." + key->value, number);
      out[key->value] = number;
    }
  }

  void fail(const YamlNode& node, const std::string& path, const std::string& problem) {
    // The separator goes in front of every fault but the first, so the text never begins or ends
    // with "; ".
    if (!errors_.empty()) errors_ += "; ";
    errors_ += node.where() + ": " + path + ": " + problem;
  }

  // No gathered text means success, given as a default Error.
  Error result() const { return errors_.empty() ? Error() : Error(errors_); }

 private:
  std::string errors_;
};

// The closures hold references to the reader and the record, so both must outlive the returned
// map. The same holds for the other functions of this kind below.
Reader::Fields nodeFields(Reader& r, OpcuaNode& n) {
  return {
      {"title", [&r, &n](const YamlNode& v, const std::string& p) { r.text(v, p, n.Title); }},
      {"datatype", [&r, &n](const YamlNode& v, const std::string& p) { r.text(v, p, n.Datatype); }},
      {"path", [&r, &n](const YamlNode& v, const std::string& p) { r.text(v, p, n.Path); }},
      {"nodeId", [&r, &n](const YamlNode& v, const std::string& p) { r.text(v, p, n.NodeID); }},
  };
}

Reader::Fields groupFields(Reader& r, PublishValueConfigs& g) {
  return {
      {"topic", [&r, &g](const YamlNode& v, const std::string& p) { r.text(v, p, g.Topic); }},
      {"interval_s",
       [&r, &g](const YamlNode& v, const std::string& p) { r.integer(v, p, g.Interval); }},
      {"endpoints",
       [&r, &g](const YamlNode& v, const std::string& p) {
         // The lambda captures only the reader, because list hands it each new endpoint as its
         // argument.
         r.list<OpcuaNode>(v, p, g.Endpoints, [&r](OpcuaNode& n) { return nodeFields(r, n); });
       }},
  };
}

// The four keys are independent: one missing from the document leaves that node ID as it was.
Reader::Fields statusBindingFields(Reader& r, PublishingStatusBindings& b) {
  return {
      {"requestStatusNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.RequestStatusNodeID); }},
      {"statusValueNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.StatusValueNodeID); }},
      {"systemNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.SystemNodeID); }},
      {"systemLengthNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.SystemLengthNodeID); }},
  };
}

Reader::Fields statusFields(Reader& r, PublishingStatusConfig& s) {
  return {
      {"topic", [&r, &s](const YamlNode& v, const std::string& p) { r.text(v, p, s.Topic); }},
      {"interval_s",
       [&r, &s](const YamlNode& v, const std::string& p) { r.integer(v, p, s.Interval); }},
      {"bindings",
       [&r, &s](const YamlNode& v, const std::string& p) {
         // Read onto the existing bindings, so a document that sets only systemNodeId keeps the
         // other three.
         r.record<PublishingStatusBindings>(
             v, p, s.Bindings, [&r](PublishingStatusBindings& b) { return statusBindingFields(r, b); });
       }},
  };
}

// Has commandNodeId where the status bindings have statusValueNodeId; the other three keys are the
// same.
Reader::Fields commandBindingFields(Reader& r, Binding& b) {
  return {
      {"requestStatusNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.RequestStatusNodeID); }},
      {"commandNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.CommandNodeID); }},
      {"systemNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.SystemNodeID); }},
      {"systemLengthNodeId",
       [&r, &b](const YamlNode& v, const std::string& p) { r.text(v, p, b.SystemLengthNodeID); }},
  };
}

// Used for items of a list, which start from defaults, so a subscription without a bindings key
// ends up with default bindings.
Reader::Fields subscriptionFields(Reader& r, SubscribeStatusConfig& s) {
  return {
      {"topic", [&r, &s](const YamlNode& v, const std::string& p) { r.text(v, p, s.Topic); }},
      {"bindings",
       [&r, &s](const YamlNode& v, const std::string& p) {
         r.record<Binding>(v, p, s.Bindings, [&r](Binding& b) { return commandBindingFields(r, b); });
       }},
  };
}

// The two flags accept the YAML 1.1 words, so a plain "enabled: on" works as well as true.
Reader::Fields discoveryFields(Reader& r, DiscoveryConfig& d) {
  return {
      {"enabled", [&r, &d](const YamlNode& v, const std::string& p) { r.boolean(v, p, d.Enabled); }},
      {"rootNodeId",
       [&r, &d](const YamlNode& v, const std::string& p) { r.text(v, p, d.RootNodeID); }},
      {"maxDepth",
       [&r, &d](const YamlNode& v, const std::string& p) { r.integer(v, p, d.MaxDepth); }},
      {"autoUpdate",
       [&r, &d](const YamlNode& v, const std::string& p) { r.boolean(v, p, d.AutoUpdate); }},
  };
}

// The top-level keys. The two lists and the system mapping replace what the config held, while
// publishingStatus and discovery are merged into it key by key.
Reader::Fields serviceFields(Reader& r, ServiceConfig& c) {
  return {
      {"publishingValues",
       [&r, &c](const YamlNode& v, const std::string& p) {
         r.list<PublishValueConfigs>(v, p, c.PublishValueBindings,
                                     [&r](PublishValueConfigs& g) { return groupFields(r, g); });
       }},
      {"publishingStatus",
       [&r, &c](const YamlNode& v, const std::string& p) {
         r.record<PublishingStatusConfig>(
             v, p, c.PublishingStatusConfig,
             [&r](PublishingStatusConfig& s) { return statusFields(r, s); });
       }},
      {"subscribingStatus",
       [&r, &c](const YamlNode& v, const std::string& p) {
         r.list<SubscribeStatusConfig>(
             v, p, c.SubscribeStatusConfig,
             [&r](SubscribeStatusConfig& s) { return subscriptionFields(r, s); });
       }},
      {"systemMapping",
       [&r, &c](const YamlNode& v, const std::string& p) { r.integerMap(v, p, c.SystemMapping); }},
      {"discovery",
       [&r, &c](const YamlNode& v, const std::string& p) {
         r.record<DiscoveryConfig>(v, p, c.Discovery,
                                   [&r](DiscoveryConfig& d) { return discoveryFields(r, d); });
       }},
  };
}

}  // namespace

// Writes straight into `config`, so when an Error is returned the fields that could be read have
// already been changed. A caller that needs all or nothing should decode into a copy.
Error decodeServiceConfig(const YamlNode& document, ServiceConfig& config) {
  if (document.kind == YamlNode::Kind::Null) return Error();
  Reader reader;
  if (document.kind != YamlNode::Kind::Mapping) {
    reader.fail(document, "(top level)",
                "expected a mapping of bindings, found " + std::string(document.kindName()));
    return reader.result();
  }
  // Unlike nested records, a null document leaves everything as it is, so the
  // top level goes through the fields directly.
  Reader::Fields fields = serviceFields(reader, config);
  for (const auto& [key, value] : document.entries) {
    if (key->kind != YamlNode::Kind::Scalar) continue;
    auto field = fields.find(key->value);
    // The key alone is the path here, and the nested paths grow from it, as in
    // subscribingStatus[0].topic.
    if (field != fields.end()) field->second(*value, key->value);
  }
  return reader.result();
}

namespace {

using Lines = std::vector<std::string>;

// Expects `scalar` to be valid YAML already; nothing is quoted here, which is why callers pass
// texts through yamlText first.
void put(Lines& lines, const std::string& key, const std::string& scalar) {
  lines.push_back(key + ": " + scalar);
}

// Each level adds two spaces to every line below it, so the render functions need not know their
// own depth.
void nest(Lines& lines, const std::string& key, const Lines& inner) {
  lines.push_back(key + ":");
  for (const auto& line : inner) lines.push_back("  " + line);
}

template <class T>
void putList(Lines& lines, const std::string& key, const std::vector<T>& items,
             Lines (*render)(const T&)) {
  if (items.empty()) {
    // With no items, "key:" on its own would be read back as null, so the empty list is written
    // out.
    lines.push_back(key + ": []");
    return;
  }
  lines.push_back(key + ":");
  for (const auto& item : items) {
    Lines inner = render(item);
    // Only the first line of an item gets the dash and the others get two spaces, so all its keys
    // start in the same column: "- topic: a", then "  interval_s: 30".
    for (size_t i = 0; i < inner.size(); ++i) lines.push_back((i == 0 ? "- " : "  ") + inner[i]);
  }
}

Lines renderNode(const OpcuaNode& n) {
  Lines l;
  put(l, "title", yamlText(n.Title));
  put(l, "datatype", yamlText(n.Datatype));
  put(l, "path", yamlText(n.Path));
  put(l, "nodeId", yamlText(n.NodeID));
  return l;
}

// The endpoints come back already indented under their key, and the caller shifts them again along
// with the group.
Lines renderGroup(const PublishValueConfigs& g) {
  Lines l;
  put(l, "topic", yamlText(g.Topic));
  put(l, "interval_s", std::to_string(g.Interval));
  putList(l, "endpoints", g.Endpoints, &renderNode);
  return l;
}

// The bindings are collected separately, so that nest can place them one level below the topic and
// the interval.
Lines renderStatus(const PublishingStatusConfig& s) {
  Lines bindings;
  put(bindings, "requestStatusNodeId", yamlText(s.Bindings.RequestStatusNodeID));
  put(bindings, "statusValueNodeId", yamlText(s.Bindings.StatusValueNodeID));
  put(bindings, "systemNodeId", yamlText(s.Bindings.SystemNodeID));
  put(bindings, "systemLengthNodeId", yamlText(s.Bindings.SystemLengthNodeID));
  Lines l;
  put(l, "topic", yamlText(s.Topic));
  put(l, "interval_s", std::to_string(s.Interval));
  nest(l, "bindings", bindings);
  return l;
}

Lines renderSubscription(const SubscribeStatusConfig& s) {
  Lines bindings;
  put(bindings, "requestStatusNodeId", yamlText(s.Bindings.RequestStatusNodeID));
  put(bindings, "commandNodeId", yamlText(s.Bindings.CommandNodeID));
  put(bindings, "systemNodeId", yamlText(s.Bindings.SystemNodeID));
  put(bindings, "systemLengthNodeId", yamlText(s.Bindings.SystemLengthNodeID));
  Lines l;
  put(l, "topic", yamlText(s.Topic));
  nest(l, "bindings", bindings);
  return l;
}

// Flags are written as true and false, which boolean() reads back.
Lines renderDiscovery(const DiscoveryConfig& d) {
  Lines l;
  put(l, "enabled", d.Enabled ? "true" : "false");
  put(l, "rootNodeId", yamlText(d.RootNodeID));
  put(l, "maxDepth", std::to_string(d.MaxDepth));
  put(l, "autoUpdate", d.AutoUpdate ? "true" : "false");
  return l;
}

}  // namespace

// The order of the calls is the order of the keys in the text. Each section is written even when
// it is empty, so the output shows every top-level key.
std::string renderServiceConfig(const ServiceConfig& config) {
  Lines lines;
  putList(lines, "publishingValues", config.PublishValueBindings, &renderGroup);
  nest(lines, "publishingStatus", renderStatus(config.PublishingStatusConfig));
  putList(lines, "subscribingStatus", config.SubscribeStatusConfig, &renderSubscription);
  if (config.SystemMapping.empty()) {
    // An empty mapping is written as {} for the same reason as an empty list.
    put(lines, "systemMapping", "{}");
  } else {
    Lines mapping;
    // std::map iterates in name order, so equal mappings give identical text.
    for (const auto& [name, number] : config.SystemMapping) {
      put(mapping, yamlText(name), std::to_string(number));
    }
    nest(lines, "systemMapping", mapping);
  }
  nest(lines, "discovery", renderDiscovery(config.Discovery));
  std::string out;
  // Every line ends in a newline, the last one included.
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace velmora::configs
