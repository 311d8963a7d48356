// A publishing group's endpoints. A large plant's bindings have 100,000 of
// them: the list keeps their texts in one buffer (about 40 B an endpoint)
// rather than a record of four strings each (128 B before the texts).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text_list.h"

namespace velmora {

struct OpcuaNode {
  std::string title;     // title
  std::string datatype;  // datatype
  std::string path;      // path
  std::string nodeId;    // nodeId

  bool operator==(const OpcuaNode&) const = default;
};

// Endpoints in their configured order. An endpoint read from it is a copy;
// one is changed through its setter.
class EndpointList {
 public:
  using value_type = OpcuaNode;

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = OpcuaNode;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = OpcuaNode;

    Iterator() = default;
    Iterator(const EndpointList* list, size_t index) : list_(list), index_(index) {}
    OpcuaNode operator*() const { return (*list_)[index_]; }
    Iterator& operator++() { return ++index_, *this; }
    Iterator operator++(int) { return Iterator(list_, index_++); }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const EndpointList* list_ = nullptr;
    size_t index_ = 0;
  };

  EndpointList() = default;
  EndpointList(std::initializer_list<OpcuaNode> endpoints);
  EndpointList(const std::vector<OpcuaNode>& endpoints);  // NOLINT(google-explicit-constructor): a list is a list

  size_t size() const { return texts_.size() / kFields; }
  bool empty() const { return texts_.empty(); }
  OpcuaNode operator[](size_t i) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  std::string_view title(size_t i) const { return texts_[i * kFields]; }
  std::string_view datatype(size_t i) const { return texts_[i * kFields + 1]; }
  std::string_view path(size_t i) const { return texts_[i * kFields + 2]; }
  std::string_view nodeId(size_t i) const { return texts_[i * kFields + 3]; }

  void append(const OpcuaNode& endpoint);
  void setNodeId(size_t i, std::string_view nodeId) { texts_.replace(i * kFields + 3, nodeId); }
  void clear() { texts_.clear(); }
  void shrinkToFit() { texts_.shrinkToFit(); }

  bool operator==(const EndpointList&) const = default;

 private:
  static constexpr size_t kFields = 4;
  TextList texts_;  // title, datatype, path and node ID of each endpoint in turn
};

}  // namespace velmora
