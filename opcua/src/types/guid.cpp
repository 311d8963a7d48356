/*
 * Writes a GUID as text and parses it back, with both directions taking the digits of each field
 * from the most significant down.
 */
#include <cstdio>

#include "opcua/status_codes.h"
#include "opcua/types.h"
#include "types/hex_digit.h"

namespace opcua {

std::string Guid::toString() const {
  // 32 digits, 4 dashes and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return text;
}

Result<Guid> Guid::parse(std::string_view text) {
  // 8-4-4-4-12 hexadecimal digits, either case.
  auto bad = [&] {
    return Error("invalid GUID \"" + std::string(text) +
                 "\": want 8-4-4-4-12 hexadecimal digits, as in 72962B91-FA75-4AE6-8D28-B404DC7DAF63");
  };
  // The fixed length is what keeps text[i + 1] in bounds below: the last pair sits at 34 and 35.
  if (text.size() != 36) return bad();
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return bad();
      ++i;
      continue;
    }
    int hi = hexDigit(text[i]);
    int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return bad();
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  Guid g;
  // Bytes join in text order, so "72962B91" becomes 0x72962B91 on any host byte order.
  g.data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (size_t i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}

}  // namespace opcua
