// Error reports in Sentry's event format, wrapped one per envelope for the
// envelope endpoint.
#pragma once

#include <map>
#include <string>

#include "utils/logger/log.h"
#include "utils/logger/time_format.h"

namespace velmora::logger::sentry {

inline constexpr std::string_view kSdkName = "velmora.sentry";
inline constexpr std::string_view kSdkVersion = "1.0.0";
// The largest event Sentry accepts.
inline constexpr size_t kMaxEventBytes = 1024 * 1024;

struct Event {
  std::string eventId;  // 32 lower-case hex digits
  Clock::time_point time;
  std::string level;  // "warning", "error", "fatal"
  std::string message;
  std::string serverName;
  std::string release;
  std::string environment;
  std::map<std::string, std::string> tags;
};

// The report level of a log level: warning, error, and fatal for fatal and
// panic; "info"/"debug" for the others.
std::string_view reportLevel(Level level);

// The event as JSON, at most kMaxEventBytes: a longer message is cut (at a
// character boundary, marked with "…") until the event fits.
std::string eventJson(const Event& event);

// The envelope of one event: envelope header, item header, event.
std::string envelope(const Event& event, Clock::time_point sentAt);

}  // namespace velmora::logger::sentry
