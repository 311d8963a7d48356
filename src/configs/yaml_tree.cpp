#include "configs/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <set>
#include <sstream>

namespace velmora::configs {

std::string YamlNode::where() const {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string_view YamlNode::kindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Scalar: return "a text";
    case Kind::Sequence: return "a list";
    case Kind::Mapping: return "a mapping";
  }
  return "a value";
}

namespace {

// Thrown inside the event handler (which cannot return errors) and caught in
// parseFirstYamlDocument, like yaml-cpp's own exceptions.
struct TreeError {
  std::string message;
};

class TreeBuilder : public YAML::EventHandler {
 public:
  std::optional<YamlNodePtr> root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  // Comes right before the event of the node that the anchor names.
  void OnAnchor(const YAML::Mark&, const std::string& name) override { anchorName_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto node = make(mark, YamlNode::Kind::Null, "?", anchor);
    finish(node, anchor, 1);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      throw TreeError{position(mark) + ": unknown anchor"};
    }
    // Counted as the copy it stands for; sizes include nested aliases, and the
    // sum stops at the bound, so it never overflows.
    aliasedNodes_ += it->second.size;
    if (aliasedNodes_ > kMaxAliasedNodes) {
      throw TreeError{position(mark) + ": aliases expand to more than " + std::to_string(kMaxAliasedNodes) +
                      " nodes"};
    }
    add(it->second.node, it->second.size);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto node = make(mark, YamlNode::Kind::Scalar, tag, anchor);
    node->value = value;
    finish(node, anchor, 1);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back({make(mark, YamlNode::Kind::Sequence, tag, anchor), anchor, nullptr, 1});
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({make(mark, YamlNode::Kind::Mapping, tag, anchor), anchor, nullptr, 1});
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    std::shared_ptr<YamlNode> node;
    YAML::anchor_t anchor;
    YamlNodePtr pendingKey;
    uint64_t size;  // nodes, aliases counted as copies
  };
  struct Anchored {
    YamlNodePtr node;
    uint64_t size;
  };

  static std::string position(const YAML::Mark& mark) {
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
  }

  std::shared_ptr<YamlNode> make(const YAML::Mark& mark, YamlNode::Kind kind, const std::string& tag,
                                 YAML::anchor_t anchor) {
    auto node = std::make_shared<YamlNode>();
    node->kind = kind;
    node->tag = tag;
    node->line = mark.line + 1;
    node->column = mark.column + 1;
    if (anchor != YAML::NullAnchor) node->anchor = std::move(anchorName_);
    anchorName_.clear();
    return node;
  }

  void close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    if (done.node->kind == YamlNode::Kind::Mapping) checkUniqueKeys(*done.node);
    finish(done.node, done.anchor, done.size);
  }

  static void checkUniqueKeys(const YamlNode& mapping) {
    std::map<std::string, const YamlNode*> seen;
    for (const auto& [key, value] : mapping.entries) {
      if (key->kind != YamlNode::Kind::Scalar) continue;
      auto [it, inserted] = seen.emplace(key->value, key.get());
      if (!inserted) {
        throw TreeError{key->where() + ": mapping key \"" + key->value + "\" already defined at " +
                        it->second->where()};
      }
    }
  }

  void finish(const std::shared_ptr<YamlNode>& node, YAML::anchor_t anchor, uint64_t size) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = {node, size};
    add(node, size);
  }

  void add(const YamlNodePtr& node, uint64_t size) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Open& parent = open_.back();
    parent.size += size;
    if (parent.node->kind == YamlNode::Kind::Sequence) {
      parent.node->items.push_back(node);
    } else if (!parent.pendingKey) {
      parent.pendingKey = node;
    } else {
      parent.node->entries.emplace_back(std::move(parent.pendingKey), node);
      parent.pendingKey = nullptr;
    }
  }

  std::vector<Open> open_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::string anchorName_;
  uint64_t aliasedNodes_ = 0;
  std::optional<YamlNodePtr> root_;
};

}  // namespace

Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(const std::string& text) {
  std::istringstream in(text);
  TreeBuilder builder;
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return std::optional<YamlNodePtr>{};
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return Error(e.msg);
    return Error("line " + std::to_string(e.mark.line + 1) + ", column " +
                 std::to_string(e.mark.column + 1) + ": " + e.msg);
  } catch (const TreeError& e) {
    return Error(e.message);
  }
  return builder.root();
}

}  // namespace velmora::configs
