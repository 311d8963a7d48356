// Number text of the gateway's messages: the ECMAScript conversion of a
// number to text, over the shortest digits that read back as the same value.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Plain notation when the value is zero or its magnitude lies in [1e-6, 1e21),
// otherwise exponent notation ("1e-7", "1.5e+21"). NaN and the infinities
// have no JSON text and are written as null.
void appendJsonNumber(std::string& out, double value);
// The same rules over the shortest digits at single width (0.1f gives 0.1).
void appendJsonNumber(std::string& out, float value);

void appendJsonInteger(std::string& out, int64_t value);
void appendJsonInteger(std::string& out, uint64_t value);

}  // namespace velmora
