/*
 * Fills a ServiceConfig from a YAML document by walking each record's schema table and choosing a
 * Reader::value overload by the member's type. A fault is added to the Reader's text instead of
 * stopping the walk, so one pass reports several and good fields are still applied.
 * decodeServiceConfig works on a finished tree. readServiceConfig decodes the publishing groups
 * while the parser delivers them, keeps them aside, and moves them into the config when the walk
 * of the remaining tree reaches their key.
 */
#include <map>
#include <sstream>
#include <type_traits>
#include <vector>

#include "configs/service_config_schema.h"
#include "configs/service_config_yaml.h"
#include "configs/yaml_scalar.h"

namespace velmora::configs {

namespace {

bool hasTag(const YamlNode& node, std::string_view name) {
  return node.tag == std::string("tag:yaml.org,2002:") + std::string(name);
}

// A quoted scalar carries the non-specific tag "!", and an explicit !!str gives the full str tag.
// Both mark text, so "5" in quotes is refused where a number is wanted.
bool isQuotedOrText(const YamlNode& node) { return node.tag == "!" || hasTag(node, "str"); }

// An optional sign and digits: an integer, however large.
bool isDecimalDigits(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '_') return false;
  }
  return true;
}

// At the top level a path is just the key, so comparing a path with this name singles out the
// top-level group list.
const std::string kGroupsKey = keyOf(&ServiceConfig::publishValueBindings);

class Reader {
 public:
  void text(const YamlNode& node, const std::string& path, std::string& out) {
    if (node.kind == YamlNode::Kind::Null) {
      out.clear();
    } else if (node.kind == YamlNode::Kind::Scalar) {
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
    if (isQuotedOrText(node)) {
      fail(node, path, "cannot read the text \"" + node.value + "\" as an integer");
      return;
    }
    PlainScalar plain = resolvePlainScalar(node.value);
    // An all-digit scalar that resolved as a float is an integer too large to hold, such as
    // 99999999999999999999, and gets the range message. 1.5 fails the digit test and falls through
    // to the next check, so this one has to come first.
    if (plain.kind == PlainScalar::Kind::Float && isDecimalDigits(node.value)) {
      fail(node, path, "the integer " + node.value + " is out of range");
      return;
    }
    if (plain.kind != PlainScalar::Kind::Integer) {
      fail(node, path, "cannot read \"" + node.value + "\" as an integer");
      return;
    }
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
    std::optional<bool> value;
    // Text skips the conversion and leaves the optional empty: plain yes is true, while "yes" in
    // quotes is a fault.
    if (!isQuotedOrText(node)) value = yaml11Bool(node.value);
    if (!value) {
      fail(node, path,
           "cannot read " + std::string(isQuotedOrText(node) ? "the text " : "") + "\"" + node.value +
               "\" as a bool (true/false, yes/no, on/off)");
      return;
    }
    out = *value;
  }

  // Reads a mapping onto a record through its schema; null resets the record.
  template <SchemaRecord T>
  void value(const YamlNode& node, const std::string& path, T& out) {
    // Present keys replace the record's values; absent ones keep them.
    if (opens(node, path, YamlNode::Kind::Mapping, out)) fields(node, path, out);
  }

  // Reads each entry of `mapping` whose key is in T's schema onto `out`.
  template <SchemaRecord T>
  void fields(const YamlNode& mapping, const std::string& path, T& out) {
    // Entries are applied in document order, so if a key occurs twice the later entry is applied
    // over the earlier one.
    for (const auto& entry : mapping.entries) {
      // Named, not bound: a lambda below refers to them.
      const auto& key = entry.first;
      const auto& value = entry.second;
      if (key->kind != YamlNode::Kind::Scalar) continue;
      const std::string fieldPath = path.empty() ? key->value : path + "." + key->value;
      forEachField<T>([&](const auto& f) {
        // A key that matches no field is ignored without a fault. `this->` is needed because the
        // local `value` hides the method of that name.
        if (key->value == f.key) this->value(*value, fieldPath, out.*(f.member));
      });
    }
  }

  // The top-level list of publishing groups, decoded item by item while the
  // document was read (readServiceConfig) when `streamed_` is set.
  void value(const YamlNode& node, const std::string& path, std::vector<PublishValueConfigs>& out) {
    // Calls list and not value, since value would select this same overload again and never end.
    if (streamed_ == nullptr || path != kGroupsKey) return list(node, path, out);
    if (!opens(node, path, YamlNode::Kind::Sequence, out)) return;
    // The sequence node only confirms that the key holds a list; the items come from the groups
    // decoded earlier.
    out = std::move(streamed_->groups);
    // Adding the group faults here puts them where the key stands in the document, between the
    // faults of the keys around it.
    append(streamed_->reader);
  }

  template <class T>
  void value(const YamlNode& node, const std::string& path, std::vector<T>& out) {
    list(node, path, out);
  }

  // A group's endpoints, each read as a record and then packed.
  void value(const YamlNode& node, const std::string& path, EndpointList& out) {
    if (!opens(node, path, YamlNode::Kind::Sequence, out)) return;
    out.clear();
    for (size_t i = 0; i < node.items.size(); ++i) {
      // A fresh record for each item, so nothing carries over from the previous endpoint. A faulty
      // item is still appended, with defaults for what could not be read, which keeps positions
      // equal to the indexes in the paths.
      OpcuaNode endpoint;
      value(*node.items[i], path + "[" + std::to_string(i) + "]", endpoint);
      out.append(endpoint);
    }
    out.shrinkToFit();
  }

  template <class T>
  void list(const YamlNode& node, const std::string& path, std::vector<T>& out) {
    if (!opens(node, path, YamlNode::Kind::Sequence, out)) return;
    out.clear();
    out.reserve(node.items.size());
    for (size_t i = 0; i < node.items.size(); ++i) {
      // The item is added first and filled in place, so a null or faulty one still occupies its
      // index.
      out.emplace_back();
      value(*node.items[i], path + "[" + std::to_string(i) + "]", out.back());
    }
  }

  void value(const YamlNode& node, const std::string& path, std::string& out) { text(node, path, out); }
  void value(const YamlNode& node, const std::string& path, int64_t& out) { integer(node, path, out); }
  void value(const YamlNode& node, const std::string& path, bool& out) { boolean(node, path, out); }
  void value(const YamlNode& node, const std::string& path, std::map<std::string, int64_t>& out) {
    integerMap(node, path, out);
  }

  void integerMap(const YamlNode& node, const std::string& path, std::map<std::string, int64_t>& out) {
    if (!opens(node, path, YamlNode::Kind::Mapping, out)) return;
    // The map is replaced as a whole, unlike a record, whose absent keys keep their values.
    out.clear();
    for (const auto& [key, value] : node.entries) {
      if (key->kind != YamlNode::Kind::Scalar) {
        fail(*key, path, "a key must be a plain value, not " + std::string(key->kindName()));
        continue;
      }
      // Stays 0 if the value cannot be read, and the name is then still entered with 0 beside the
      // reported fault.
      int64_t number = 0;
      integer(*value, path + "." + key->value, number);
      out[key->value] = number;
    }
  }

  // Whether `node` is of `kind` and to be read onto `out`: null empties `out`,
  // another kind is a fault; neither is read further.
  template <class T>
  bool opens(const YamlNode& node, const std::string& path, YamlNode::Kind kind, T& out) {
    if (node.kind == YamlNode::Kind::Null) {
      out = T{};
      return false;
    }
    if (node.kind != kind) {
      const char* expected = kind == YamlNode::Kind::Sequence ? "a list" : "a mapping";
      fail(node, path, std::string("expected ") + expected + ", found " + std::string(node.kindName()));
      return false;
    }
    return true;
  }

  // Faults are joined as "where: path: problem" with "; " between them, with a path such as
  // discovery.maxDepth or publishingValues[0].topic.
  void fail(const YamlNode& node, const std::string& path, const std::string& problem) {
    if (!errors_.empty()) errors_ += "; ";
    errors_ += node.where() + ": " + path + ": " + problem;
  }

  Error result() const { return errors_.empty() ? Error() : Error(errors_); }

  // The groups read ahead and the faults found in them.
  struct Streamed {
    std::vector<PublishValueConfigs> groups;
    Reader& reader;
  };
  // The pointer is not owned and must stay valid while this reader is in use. Null means the
  // groups are read from the tree.
  void useStreamed(Streamed* streamed) { streamed_ = streamed; }

 private:
  // The other reader's messages already carry their positions and paths, so they are joined
  // unchanged.
  void append(const Reader& other) {
    if (other.errors_.empty()) return;
    if (!errors_.empty()) errors_ += "; ";
    errors_ += other.errors_;
  }

  // Being empty is also the sign of success, see result().
  std::string errors_;
  Streamed* streamed_ = nullptr;
};

}  // namespace

namespace {

Error decode(const YamlNode& document, ServiceConfig& config, Reader::Streamed* streamed) {
  if (document.kind == YamlNode::Kind::Null) return Error();
  Reader reader;
  reader.useStreamed(streamed);
  if (document.kind != YamlNode::Kind::Mapping) {
    reader.fail(document, "(top level)", "expected a mapping of bindings, found " + std::string(document.kindName()));
    return reader.result();
  }
  // Unlike nested records, a null document leaves everything as it is, so the
  // top level goes through the fields directly.
  reader.fields(document, "", config);
  return reader.result();
}

}  // namespace

Error decodeServiceConfig(const YamlNode& document, ServiceConfig& config) { return decode(document, config, nullptr); }

// Reports one of three outcomes: a syntax error, no document, or the result of decoding. The
// config is untouched in the first two, because groups decoded during parsing wait in `streamed`
// until decode runs.
ServiceConfigRead readServiceConfig(std::istream& in, ServiceConfig& config) {
  Reader groupsReader;
  Reader::Streamed streamed{{}, groupsReader};
  YamlListStream stream;
  stream.key = kGroupsKey;
  stream.onItem = [&](const YamlNode& item) {
    // The size is taken before the new group is added, so the first item gets index 0.
    const std::string path = kGroupsKey + "[" + std::to_string(streamed.groups.size()) + "]";
    streamed.groups.emplace_back();
    groupsReader.value(item, path, streamed.groups.back());
  };
  bool wholeTree = false;  // the groups are in the tree after all
  stream.onRestart = [&] {
    streamed.groups.clear();
    // Assigns to the same object, so the reference held by `streamed` stays valid while the old
    // faults are dropped.
    groupsReader = Reader();
    wholeTree = true;
  };
  // The callbacks capture locals of this function by reference, so `stream` must not be used after
  // it returns.
  auto document = parseFirstYamlDocument(in, stream);
  ServiceConfigRead read;
  if (!document) {
    read.syntax = document.error();
  } else if (!document->has_value()) {
    read.noDocument = true;
  } else {
    // The three stars unwrap the parse result, the optional inside it and the node pointer. After
    // a restart, null makes decode take the groups from the tree.
    read.decode = decode(***document, config, wholeTree ? nullptr : &streamed);
  }
  return read;
}

ServiceConfigRead readServiceConfig(const std::string& text, ServiceConfig& config) {
  std::istringstream in(text);
  return readServiceConfig(in, config);
}

}  // namespace velmora::configs
