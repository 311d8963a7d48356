// A list of texts kept in one buffer: a bindings file of 100,000 endpoints
// holds hundreds of thousands of short texts, and a std::string each would
// cost 32 B plus a heap block of its own for every one over 15 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TextList {
 public:
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const TextList* list, size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    std::string_view operator[](difference_type n) const { return (*list_)[index_ + static_cast<size_t>(n)]; }
    Iterator& operator++() { return ++index_, *this; }
    Iterator operator++(int) { return Iterator(list_, index_++); }
    Iterator& operator--() { return --index_, *this; }
    Iterator operator--(int) { return Iterator(list_, index_--); }
    Iterator& operator+=(difference_type n) { return index_ += static_cast<size_t>(n), *this; }
    Iterator& operator-=(difference_type n) { return index_ -= static_cast<size_t>(n), *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    const TextList* list_ = nullptr;
    size_t index_ = 0;
  };

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts);
  TextList(const std::vector<std::string>& texts);  // NOLINT(google-explicit-constructor)

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The texts' bytes together.
  size_t textBytes() const { return texts_.size(); }

  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(texts_).substr(begin, ends_[i] - begin);
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // Throws std::length_error past 4 GiB of text.
  void append(std::string_view text);
  // Puts `text` in the place of the i-th; the texts after it move.
  void replace(size_t i, std::string_view text);
  void reserve(size_t texts, size_t bytes);
  void clear();
  // Gives back what reserve or growth left unused.
  void shrinkToFit();

  std::vector<std::string> toVector() const { return std::vector<std::string>(begin(), end()); }

  bool operator==(const TextList&) const = default;

 private:
  std::string texts_;
  std::vector<uint32_t> ends_;  // where each text ends in texts_
};

}  // namespace velmora
