// A message that writes its own JSON text, for a message sent often enough
// that building a JsonObject for it each time would cost more than the rest.
#pragma once

#include <string>

#include "utils/json/json_value.h"

namespace velmora {

class JsonMessage {
 public:
  virtual ~JsonMessage() = default;
  // Appends the compact JSON text: the same text as writeJson(toObject()).
  virtual void appendJson(std::string& out) const = 0;
  // The same message as an object.
  virtual JsonObject toObject() const = 0;
};

}  // namespace velmora
