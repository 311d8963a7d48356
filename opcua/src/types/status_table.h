// The standard's status code table, generated at build time from
// StatusCode.csv (see tools/generate_tables.py), sorted by code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace opcua {

struct StatusEntry {
  uint32_t code;
  const char* name;
  const char* description;
};

extern const StatusEntry kStatusTable[];
extern const size_t kStatusTableSize;

}  // namespace opcua
