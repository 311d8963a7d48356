/*
 * Renders an event as JSON and wraps it in an envelope of three lines: envelope header, item
 * header, event. An event over the size limit is rendered again with a shortened message, and the
 * cut is measured on the escaped text because a quote or control character takes more room in JSON
 * than in the message. Both headers and the event are built with the same helper, so keys and
 * values are escaped alike.
 */
#include "utils/logger/sentry/event.h"

#include "utils/json/json_string.h"
#include "utils/logger/quoting.h"

namespace velmora::logger::sentry {
namespace {

// Needs `out` to hold at least the opening brace, since it looks at the last byte to decide
// whether a comma is due. That also makes the first tag come out without one.
void member(std::string& out, std::string_view key, std::string_view value) {
  if (out.back() != '{') out += ',';
  appendJsonString(out, key);
  out += ':';
  appendJsonString(out, value);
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

// Bytes of `text` as a JSON string, without the quotes.
size_t escapedSize(std::string_view text) {
  std::string scratch;
  appendJsonString(scratch, text);
  return scratch.size() - 2;
}

// Where the UTF-8 character containing `pos` starts (or `pos` past a bad byte).
size_t characterStart(std::string_view text, size_t pos) {
  // A UTF-8 character has at most four bytes, so three steps back reach its first byte. For a
  // three-byte character starting at 10 and `pos` 12, `back` becomes 10, and as 3 > 2 the cut
  // moves to 10.
  size_t back = pos;
  while (back > 0 && pos - back < 3 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
  return decodeUtf8(text.substr(back)).second > pos - back ? back : pos;
}

// The longest start of `message` whose JSON text takes at most `budget`
// bytes, cut between characters. Goes by blocks, then by characters.
std::string fittingPrefix(std::string_view message, size_t budget) {
  constexpr size_t kBlock = 4096;
  size_t used = 0, keep = 0;
  while (keep < message.size()) {
    // The block ends at a character start so that no character is measured in halves.
    size_t end = keep + kBlock >= message.size() ? message.size() : characterStart(message, keep + kBlock);
    if (end == keep) end = message.size();
    size_t size = escapedSize(message.substr(keep, end - keep));
    if (used + size > budget) break;
    used += size;
    keep = end;
  }
  // Takes over where the first block failed to fit, with `used` still the size of the blocks kept.
  // `keep` moves only after a character has fitted.
  while (keep < message.size()) {
    size_t len = decodeUtf8(message.substr(keep)).second;
    used += escapedSize(message.substr(keep, len));
    if (used > budget) break;
    keep += len;
  }
  return std::string(message.substr(0, keep));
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
  // Measured with the ellipsis as the message, so its bytes are already paid for. An overhead of
  // 576 bytes leaves 1048576 - 576 = 1048000 for the escaped message.
  size_t overhead = render(event, kEllipsis).size();
  size_t budget = overhead < kMaxEventBytes ? kMaxEventBytes - overhead : 0;
  return render(event, fittingPrefix(event.message, budget) + std::string(kEllipsis));
}

std::string envelope(const Event& event, Clock::time_point sentAt) {
  std::string payload = eventJson(event);
  std::string header = "{";
  member(header, "event_id", event.eventId);
  member(header, "sent_at", formatUtcMillis(sentAt));
  header += ",\"sdk\":" + sdkJson() + "}";
  // The length counts the bytes of the event alone, without the line feed after it, so the payload
  // has to be complete before this header is written.
  return header + "\n{\"type\":\"event\",\"length\":" + std::to_string(payload.size()) +
         ",\"content_type\":\"application/json\"}\n" + payload + "\n";
}

}  // namespace velmora::logger::sentry
