/*
 * Builds a node tree from the events yaml-cpp sends while parsing the first document of a text.
 * Start events push a collection on a stack, end events pop it, and each finished node is attached
 * to the collection then on top, or becomes the root. An alias shares the node of its anchor, with
 * a bound on what the aliases would expand to. With a list stream, the items of one top-level list
 * go to a callback instead of into the tree; an anchor or alias then stops the parse, and the text
 * is read again from its start as a whole.
 */
#include "configs/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <istream>
#include <map>
#include <set>
#include <streambuf>

namespace velmora::configs {

std::string YamlNode::where() const { return "line " + std::to_string(line) + ", column " + std::to_string(column); }

std::string_view YamlNode::kindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Scalar: return "a text";
    case Kind::Sequence: return "a list";
    case Kind::Mapping: return "a mapping";
  }
  return "a value";
}

YamlNodePtr yamlTextNode(std::string text) {
  auto node = std::make_shared<YamlNode>();
  node->kind = YamlNode::Kind::Scalar;
  // The same tag yaml-cpp gives a quoted scalar, so a text such as "30" is not taken for a number
  // later.
  node->tag = "!";
  node->value = std::move(text);
  return node;
}

// Gives a null pointer when the key is missing. In a parsed mapping, a key whose value is null
// gives a node of kind Null instead, so the two cases can be told apart.
YamlNodePtr yamlEntry(const YamlNode& mapping, std::string_view key) {
  for (const auto& [k, value] : mapping.entries) {
    if (k->kind == YamlNode::Kind::Scalar && k->value == key) return value;
  }
  return nullptr;
}

// The copy is shallow: the other keys and values are shared with the original, and just the entry
// list is its own. A replaced value keeps its place in the order, a new key goes to the end.
YamlNodePtr withYamlEntry(const YamlNode& mapping, std::string_view key, YamlNodePtr value) {
  auto copy = std::make_shared<YamlNode>(mapping);
  for (auto& [k, v] : copy->entries) {
    if (k->kind == YamlNode::Kind::Scalar && k->value == key) {
      v = std::move(value);
      return copy;
    }
  }
  copy->entries.emplace_back(yamlTextNode(std::string(key)), std::move(value));
  return copy;
}

namespace {

// Thrown inside the event handler (which cannot return errors) and caught in
// parseFirstYamlDocument, like yaml-cpp's own exceptions.
struct TreeError {
  std::string message;
};

// Thrown when a document being read with a list stream turns out to have
// anchors or aliases.
struct SharedNodes {};

// Serves a single parse, as its state is not reset between documents. The stack open_ holds the
// path from the root to the innermost unfinished collection.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(const YamlListStream* stream = nullptr) : stream_(stream) {}

  std::optional<YamlNodePtr> root() const { return root_; }

  // Gives every node reached more than once a share name: the anchor it had,
  // made unique ("a" for none), in the order the nodes are first reached.
  void nameSharedNodes() {
    // A node can be reached twice only through an alias, and so only if it has an anchor; without
    // anchors the walk is not needed.
    if (!root_ || anchored_.empty()) return;
    std::map<const YamlNode*, int> references;
    std::vector<const YamlNode*> order;
    countReferences(**root_, references, order);
    // The walk yields const pointers; this map leads back to the writable nodes. Each node with
    // two or more references has an anchor, so the at() below finds it.
    std::map<const YamlNode*, YamlNode*> editable;
    for (const auto& node : anchored_) editable[node.get()] = node.get();
    std::set<std::string> used;
    for (const YamlNode* node : order) {
      if (references[node] < 2) continue;
      std::string base = node->anchor.empty() ? "a" : node->anchor;
      std::string name = base;
      // Anchor names may repeat within a document: three shared nodes anchored as x become x, x_2
      // and x_3.
      for (int n = 2; !used.insert(name).second; ++n) name = base + "_" + std::to_string(n);
      editable.at(node)->shareName = name;
    }
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  // Comes right before the event of the node that the anchor names.
  void OnAnchor(const YAML::Mark&, const std::string& name) override {
    if (stream_) throw SharedNodes{};
    anchorName_ = name;
  }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto node = make(mark, YamlNode::Kind::Null, "?", anchor);
    finish(node, anchor, 1);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (stream_) throw SharedNodes{};
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      throw TreeError{position(mark) + ": unknown anchor"};
    }
    // Counted as the copy it stands for; sizes include nested aliases, and the
    // sum stops at the bound, so it never overflows.
    aliasedNodes_ += it->second.size;
    if (aliasedNodes_ > kMaxAliasedNodes) {
      throw TreeError{position(mark) + ": aliases expand to more than " + std::to_string(kMaxAliasedNodes) + " nodes"};
    }
    // The parent grows by the full size of the copy, not by one. Ten aliases of an 11-node list
    // bring the list around them to 111 nodes, and an alias of that list then adds 111 to the
    // count.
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
    // The new entry is built before it is pushed, so isStreamedList still sees the stack without
    // this list. The size starts at 1 for the list itself.
    open_.push_back({make(mark, YamlNode::Kind::Sequence, tag, anchor), anchor, nullptr, 1, isStreamedList()});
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
    uint64_t size;          // nodes, aliases counted as copies
    bool streamed = false;  // the list whose items go to stream_->onItem
  };

  // Whether a list that starts now is the value of the streamed key of the
  // top-level mapping.
  bool isStreamedList() const {
    // One open collection means that the list sits directly in the root, so the same key deeper
    // down is not streamed. A pending key shows that the list is a value and not itself a key.
    if (!stream_ || open_.size() != 1) return false;
    const Open& top = open_.front();
    return top.node->kind == YamlNode::Kind::Mapping && top.pendingKey &&
           top.pendingKey->kind == YamlNode::Kind::Scalar && top.pendingKey->value == stream_->key;
  }
  struct Anchored {
    YamlNodePtr node;
    uint64_t size;
  };

  static void countReferences(const YamlNode& node, std::map<const YamlNode*, int>& references,
                              std::vector<const YamlNode*>& order) {
    // Each arrival is counted, but the children are visited on the first one only. The work thus
    // follows the number of real nodes, not of the copies that aliases stand for.
    if (references[&node]++ > 0) return;
    order.push_back(&node);
    for (const auto& item : node.items) countReferences(*item, references, order);
    for (const auto& [key, value] : node.entries) {
      countReferences(*key, references, order);
      countReferences(*value, references, order);
    }
  }

  static std::string position(const YAML::Mark& mark) {
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
  }

  std::shared_ptr<YamlNode> make(const YAML::Mark& mark, YamlNode::Kind kind, const std::string& tag,
                                 YAML::anchor_t anchor) {
    auto node = std::make_shared<YamlNode>();
    node->kind = kind;
    node->tag = tag;
    // yaml-cpp counts lines and columns from 0, messages count from 1.
    node->line = mark.line + 1;
    node->column = mark.column + 1;
    // The name was stored by OnAnchor just before. Collections call this at their start, so they
    // take their name before a child can bring its own. The clear is needed because a moved-from
    // string has no specified content.
    if (anchor != YAML::NullAnchor) node->anchor = std::move(anchorName_);
    anchorName_.clear();
    return node;
  }

  void close() {
    Open done = std::move(open_.back());
    // Popped before finish, so that add finds the parent on top of the stack and not the
    // collection being closed.
    open_.pop_back();
    if (done.node->kind == YamlNode::Kind::Mapping) checkUniqueKeys(*done.node);
    finish(done.node, done.anchor, done.size);
  }

  // Keys are compared by their exact text, without regard to quotes or tags, so 1 and "1" clash,
  // while "Host" and "host" do not. The error gives the place of the second key first, then that
  // of the first.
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
    if (anchor != YAML::NullAnchor) {
      // Registered only once the node is complete. An alias inside its own anchored node is
      // therefore reported as unknown, which keeps cycles out of the tree; countReferences would
      // not end on one.
      anchors_[anchor] = {node, size};
      anchored_.push_back(node);
    }
    add(node, size);
  }

  void add(const YamlNodePtr& node, uint64_t size) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Open& parent = open_.back();
    parent.size += size;
    if (parent.streamed) {
      // The item is not stored, so the list node in the tree stays empty. The node is released
      // after the event, and the callback must copy what it wants to keep. Items may already have
      // been handed over when a later fault makes the parse fail.
      stream_->onItem(*node);
    } else if (parent.node->kind == YamlNode::Kind::Sequence) {
      // In a mapping, nodes arrive as key, value, key, value: the first is held as the pending key
      // until the next one completes the entry.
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
  std::vector<std::shared_ptr<YamlNode>> anchored_;  // every node given an anchor
  std::string anchorName_;
  uint64_t aliasedNodes_ = 0;
  std::optional<YamlNodePtr> root_;
  // Not owned, and null when the whole tree is built.
  const YamlListStream* stream_;
};

// Reads a text in place: an istringstream would hold a copy of it (a large
// bindings file twice over while it is parsed).
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    // The whole text is the read area, so its end is the end of input and no refill is needed. The
    // text must outlive this buffer.
    setg(begin, begin, begin + text.size());
  }

 protected:
  // Back to the start, for a second reading.
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
    if (direction != std::ios_base::beg) return pos_type(off_type(-1));
    return seekpos(pos_type(offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    // Going back to the start is the one move supported; other positions report failure.
    if (position != pos_type(0)) return pos_type(off_type(-1));
    setg(eback(), eback(), egptr());
    return position;
  }
};

}  // namespace

namespace {

// An empty optional means the text held no document, which is not an error. SharedNodes is not
// caught here and passes on to the caller that started the streamed read.
Result<std::optional<YamlNodePtr>> parse(std::istream& in, const YamlListStream* stream) {
  TreeBuilder builder(stream);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return std::optional<YamlNodePtr>{};
  } catch (const YAML::Exception& e) {
    // Some exceptions carry no position; the message then stands alone.
    if (e.mark.is_null()) return Error(e.msg);
    return Error("line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) + ": " +
                 e.msg);
  } catch (const TreeError& e) {
    return Error(e.message);
  }
  builder.nameSharedNodes();
  return builder.root();
}

}  // namespace

Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(const std::string& text) {
  TextBuffer buffer(text);
  std::istream in(&buffer);
  return parse(in, nullptr);
}

Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(std::istream& in, const YamlListStream& stream) {
  try {
    return parse(in, &stream);
  } catch (const SharedNodes&) {
    // Tells the receiver to drop the items it already got. The second reading calls no onItem: the
    // list is then in the returned tree, and the caller has to take it from there.
    stream.onRestart();
    // The first reading may have run into the end of the input, and seekg does nothing on a stream
    // whose fail bit is set.
    in.clear();
    if (!in.seekg(0)) return Error("the text could not be read again from its start");
    return parse(in, nullptr);
  }
}

Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(const std::string& text, const YamlListStream& stream) {
  TextBuffer buffer(text);
  std::istream in(&buffer);
  return parseFirstYamlDocument(in, stream);
}

}  // namespace velmora::configs
