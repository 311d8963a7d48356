// The default text form of values, as the log lines and the "String"
// conversion write them: 2, 2.5, 1e+06, true, [1 2 255], 2025-03-01 12:00:05 +0000 UTC.
#pragma once

#include <string>

#include "opcua/types.h"

namespace velmora {

// The shortest decimal that reads back as the same value at the given width
// (a float when `single`), in exponent form (1e+06, 1.5e-05: at least two
// exponent digits) when the decimal exponent is below -4 or is 6 or more.
// NaN, +Inf and -Inf for the non-finite values.
std::string floatText(double value, bool single = false);

// The text form of a read value: "<nil>" for no value; integers in decimal;
// floats by FloatText at their own width; Boolean as true or false; a
// DateTime by DateTimeText; a ByteString and an array as their elements'
// texts in square brackets, separated by blanks; LocalizedText its text;
// QualifiedName its name ("ns:name" outside namespace 0); NodeId and
// ExpandedNodeId their string notation; Guid its canonical text; StatusCode
// its number; ExtensionObject {"body":"<base64>","typeId":"<node id>"}.
std::string valueText(const opcua::Variant& value);

}  // namespace velmora
