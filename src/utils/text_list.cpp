/*
 * Stores the texts back to back in texts_, with ends_[i] the offset just past text i, so each text
 * begins where the one before it ends. Appending adds one end, while replacing moves the later
 * bytes and corrects the ends from i on. Both check the new total before they change anything,
 * because the ends are 32-bit.
 */
#include "utils/text_list.h"

#include <limits>
#include <stdexcept>

namespace velmora {

namespace {

constexpr size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max();

void checkRoom(size_t bytes) {
  if (bytes > kMaxTextBytes) throw std::length_error("a text list holds at most 4 GiB of text");
}

}  // namespace

TextList::TextList(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) append(text);
}

TextList::TextList(const std::vector<std::string>& texts) {
  size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  reserve(texts.size(), bytes);
  for (const auto& text : texts) append(text);
}

void TextList::append(std::string_view text) {
  checkRoom(texts_.size() + text.size());
  texts_.append(text);
  ends_.push_back(static_cast<uint32_t>(texts_.size()));
}

void TextList::replace(size_t i, std::string_view text) {
  // i must be below size(); the first text has no end before it and begins at 0.
  const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
  const size_t length = ends_[i] - begin;
  checkRoom(texts_.size() - length + text.size());
  texts_.replace(begin, length, text);
  // Unsigned arithmetic wraps back to the right end for a shorter text.
  const uint32_t shift = static_cast<uint32_t>(text.size() - length);
  // Ends 3, 5, 9 with 4 bytes put in place of the 2 at i = 1: shift is 2, giving 3, 7, 11.
  for (size_t k = i; k < ends_.size(); ++k) ends_[k] += shift;
}

void TextList::reserve(size_t texts, size_t bytes) {
  ends_.reserve(texts);
  texts_.reserve(bytes);
}

void TextList::clear() {
  texts_.clear();
  ends_.clear();
}

void TextList::shrinkToFit() {
  texts_.shrink_to_fit();
  ends_.shrink_to_fit();
}

}  // namespace velmora
