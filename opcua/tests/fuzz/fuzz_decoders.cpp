// libFuzzer target: every decoder of the stack, picked by the first byte
// (see decode_entry.h). Should never crash or report a fault, for any input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/decode_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = opcua::fuzz::decodeOne(std::span<const uint8_t>(data, size));
  if (!fault.empty()) {
    std::fprintf(stderr, "fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
