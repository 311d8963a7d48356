/*
 * Reduces a message to a key that ignores changing numbers and remembers for each key when it was
 * last sent and how many repeats came since. A caller asks holdBack() first and calls sent() only
 * for a report that goes out, which restarts the window and collects the count. There is no lock
 * inside, so calls must be serialized by the owner.
 */
#include "utils/logger/sentry/repeat_filter.h"

#include <algorithm>
#include <functional>

namespace velmora::logger::sentry {
namespace {

constexpr size_t kMaxKeyText = 4096;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Does the character before a run of digits make the run part of a name?
bool bindsDigits(std::string_view text, size_t runStart) {
  if (runStart == 0) return false;
  char before = text[runStart - 1];
  // The hour of an RFC 3339 timestamp: "2026-03-01T14:05:09".
  if (before == 'T' && runStart >= 2 && isAsciiDigit(text[runStart - 2])) return false;
  return isLetter(before) || before == '_' || before == '=' || before == '/';
}

}  // namespace

std::string repeatKey(std::string_view message) {
  std::string key;
  // The 24 spare bytes hold the suffix of a long key: three for "…", one for "#" and up to 20
  // digits of a 64-bit hash.
  key.reserve(std::min(message.size(), kMaxKeyText + 24));
  // "node i=1001 failed after 37 ms" becomes "node i=1001 failed after # ms": "=" binds the first
  // number, the space frees the second.
  for (size_t i = 0; i < message.size();) {
    if (!isAsciiDigit(message[i])) {
      key += message[i++];
      continue;
    }
    size_t end = i;
    while (end < message.size() && isAsciiDigit(message[end])) ++end;
    if (bindsDigits(message, i)) {
      key.append(message.substr(i, end - i));
    } else {
      key += '#';
    }
    i = end;
  }
  if (key.size() > kMaxKeyText) {
    // Hashed before the cut and after the numbers are replaced, so long texts that differ only in
    // free-standing numbers still match.
    size_t whole = std::hash<std::string>{}(key);
    key.resize(kMaxKeyText);
    key += "…#" + std::to_string(whole);
  }
  return key;
}

std::string RepeatFilter::key(Level level, std::string_view message) {
  return std::string(levelName(level)) + ":" + repeatKey(message);
}

bool RepeatFilter::holdBack(Level level, std::string_view message, Clock::time_point now) {
  auto it = records_.find(key(level, message));
  if (it == records_.end()) return false;
  Record& record = it->second;
  // A clock set back counts as the window having passed.
  if (now < record.lastSent || now - record.lastSent >= kWindow) return false;
  // lastSent stays as it is, so steady repeats can't stretch the window. Sent at 0 s and repeated
  // at 20 and 40 s, the text passes again at 60 s, and sent() returns 2.
  ++record.heldBack;
  return true;
}

uint64_t RepeatFilter::sent(Level level, std::string_view message, Clock::time_point now) {
  std::string k = key(level, message);
  auto it = records_.find(k);
  if (it == records_.end()) {
    makeRoom(now);
    records_.emplace(std::move(k), Record{now, 0});
    return 0;
  }
  uint64_t held = it->second.heldBack;
  it->second = Record{now, 0};
  return held;
}

void RepeatFilter::makeRoom(Clock::time_point now) {
  if (records_.size() < kMaxTexts) return;
  // First the texts whose window has passed and that have nothing to tell.
  std::erase_if(records_, [&](const auto& entry) {
    return entry.second.heldBack == 0 && now - entry.second.lastSent >= kWindow;
  });
  // If that freed nothing, the text sent longest ago goes, and its count of held-back repeats is
  // lost with it.
  while (records_.size() >= kMaxTexts) {
    auto oldest = std::min_element(records_.begin(), records_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastSent < b.second.lastSent; });
    records_.erase(oldest);
  }
}

}  // namespace velmora::logger::sentry
