/*
 * Translates between numeric status codes and their names and texts, using the generated table as
 * its only source. Lookup by code is a binary search shared through findStatus, while lookup by
 * name scans the table from the start. statusText combines the description, the name and the hex
 * code, and Error::fromStatus wraps that text with the code.
 */
#include "opcua/status_codes.h"

#include <algorithm>
#include <cstdio>

#include "opcua/error.h"
#include "types/status_table.h"

namespace opcua {

namespace {

// Binary search, so it relies on the table being in ascending code order; gives null when the
// exact code is absent.
const StatusEntry* findEntry(uint32_t code) {
  const StatusEntry* end = kStatusTable + kStatusTableSize;
  const StatusEntry* it =
      std::lower_bound(kStatusTable, end, code, [](const StatusEntry& e, uint32_t c) { return e.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

// "Id" as a word part ("NodeIdUnknown", "SessionIdInvalid") is written "ID".
std::string errorName(std::string_view name) {
  std::string out = "Status";
  for (size_t i = 0; i < name.size(); ++i) {
    // "Id" followed by a lower-case letter is part of a longer word: "BadIdentityTokenRejected"
    // keeps its spelling, while "BadNodeIdUnknown" becomes "StatusBadNodeIDUnknown".
    bool idWord =
        name.compare(i, 2, "Id") == 0 && (i + 2 == name.size() || !(name[i + 2] >= 'a' && name[i + 2] <= 'z'));
    if (idWord) {
      out += "ID";
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace

std::optional<StatusInfo> findStatus(uint32_t code) {
  const StatusEntry* e = findEntry(code);
  // The low 16 bits can carry extra information, so a miss is retried without them: 0x80340001 is
  // found as 0x80340000.
  if (e == nullptr) e = findEntry(code & 0xFFFF0000u);
  if (e == nullptr) return std::nullopt;
  return StatusInfo{e->name, e->description};
}

std::optional<uint32_t> findStatusCode(std::string_view name) {
  for (size_t i = 0; i < kStatusTableSize; ++i) {
    const StatusEntry& e = kStatusTable[i];
    // Both spellings are accepted: "BadNodeIdUnknown" and "StatusBadNodeIDUnknown" give the same
    // code.
    if (name == e.name || name == errorName(e.name)) return e.code;
  }
  return std::nullopt;
}

std::string statusName(uint32_t code) {
  auto info = findStatus(code);
  return info ? errorName(info->name) : std::string("StatusUnknown");
}

std::string statusText(uint32_t code) {
  auto info = findStatus(code);
  std::string text = info ? std::string(info->description) : std::string("An unknown status code.");
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", code);
  return text + " " + statusName(code) + " (0x" + hex + ")";
}

Error Error::fromStatus(uint32_t status) { return Error(statusText(status), status); }

}  // namespace opcua
