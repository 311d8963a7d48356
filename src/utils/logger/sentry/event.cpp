#include "utils/logger/sentry/event.h"

#include "utils/json/json_string.h"

namespace velmora::logger::sentry {
namespace {

void member(std::string& out, std::string_view key, std::string_view value) {
  if (out.back() != '{') out += ',';
  AppendJsonString(out, key);
  out += ':';
  AppendJsonString(out, value);
}

std::string sdkJson() {
  std::string out = "{";
  member(out, "name", kSdkName);
  member(out, "version", kSdkVersion);
  return out + "}";
}

std::string render(const Event& e, std::string_view message) {
  std::string out = "{";
  member(out, "event_id", e.eventId);
  member(out, "timestamp", formatUtcMillis(e.time));
  member(out, "level", e.level);
  member(out, "platform", "native");
  member(out, "logger", "velmora");
  member(out, "server_name", e.serverName);
  member(out, "release", e.release);
  member(out, "environment", e.environment);
  member(out, "message", message);
  out += ",\"tags\":{";
  for (const auto& [k, v] : e.tags) member(out, k, v);
  out += "},\"sdk\":" + sdkJson() + "}";
  return out;
}

// Removes at least `bytes` bytes from the end of `text` without splitting a
// UTF-8 sequence.
void cut(std::string& text, size_t bytes) {
  size_t keep = text.size() > bytes ? text.size() - bytes : 0;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
}

}  // namespace

std::string_view reportLevel(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug:
    case Level::Trace: break;
  }
  return "debug";
}

std::string eventJson(const Event& event) {
  std::string json = render(event, event.message);
  if (json.size() <= kMaxEventBytes) return json;
  static constexpr std::string_view kEllipsis = "…";
  std::string message = event.message;
  while (json.size() > kMaxEventBytes && !message.empty()) {
    cut(message, json.size() - kMaxEventBytes + kEllipsis.size());
    json = render(event, message + std::string(kEllipsis));
  }
  return json;
}

std::string envelope(const Event& event, Clock::time_point sentAt) {
  std::string payload = eventJson(event);
  std::string header = "{";
  member(header, "event_id", event.eventId);
  member(header, "sent_at", formatUtcMillis(sentAt));
  header += ",\"sdk\":" + sdkJson() + "}";
  return header + "\n{\"type\":\"event\",\"length\":" + std::to_string(payload.size()) +
         ",\"content_type\":\"application/json\"}\n" + payload + "\n";
}

}  // namespace velmora::logger::sentry
