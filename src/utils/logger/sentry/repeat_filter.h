// Holds back error reports that repeat one sent less than a minute ago, so a
// fault that logs the same error every cycle (an unreadable node, a broker
// that is away) sends one report a minute instead of filling the queue and
// hiding every other error. The log itself keeps every line.
//
// Two reports are the same when they have the same level and the same text
// once the parts that change from cycle to cycle are set aside
// (repeatKey). The reports held back are counted and the count goes with the
// next report of that text that is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/logger/log.h"
#include "utils/logger/time_format.h"

namespace velmora::logger::sentry {

// The text with every number that stands on its own replaced by "#": a run
// of digits counts as a number unless it follows a letter, "_", "=" or "/"
// directly, so node IDs (i=1001, ns=3), names (Korlan10), topic levels
// (velmora/2) and hexadecimal status codes (0x80340000, whose name stands
// beside them anyway) keep their digits, while counts, answer codes, byte
// positions, durations, addresses and timestamps (also the hour after the
// "T" of an RFC 3339 time) do not. Texts longer than 4 KiB are keyed by
// their first 4 KiB and a hash of the whole.
std::string repeatKey(std::string_view message);

class RepeatFilter {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  // Texts remembered at most; beyond that the oldest are forgotten.
  static constexpr size_t kMaxTexts = 256;

  // True when a report of this level and text was sent less than kWindow
  // before `now`: it is counted and is not to be sent.
  bool holdBack(Level level, std::string_view message, Clock::time_point now);
  // Records that the report is being sent at `now`; returns how many
  // reports of its text were held back since the last one sent.
  uint64_t sent(Level level, std::string_view message, Clock::time_point now);

 private:
  struct Record {
    Clock::time_point lastSent;
    uint64_t heldBack = 0;
  };
  static std::string key(Level level, std::string_view message);
  void makeRoom(Clock::time_point now);

  std::unordered_map<std::string, Record> records_;
};

}  // namespace velmora::logger::sentry
