// A group's value message: the layout worked out once from the group's
// endpoints, and the message of one cycle written straight from its read
// results.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configs/service_config.h"
#include "opcua/types.h"
#include "service/convert_value.h"
#include "utils/json/json_message.h"

namespace velmora {

// The members of a group's message in byte order of their keys: the
// "timestamp" and one per endpoint title. Where titles repeat, the last
// endpoint of that title fills the member, and an endpoint titled
// "timestamp" takes the place of the time.
class ValueMessageLayout {
 public:
  explicit ValueMessageLayout(const EndpointList& endpoints);

  size_t endpointCount() const { return endpoints_.size(); }
  std::string_view title(size_t endpoint) const;
  ConvertRule rule(size_t endpoint) const { return endpoints_[endpoint].rule; }

 private:
  friend class ValueMessage;
  static constexpr int32_t kTime = -1;

  // A group may have thousands of members: each is three numbers, its
  // texts lie in titles_ and keys_, each starting where the one before ends.
  struct Member {
    uint32_t titleEnd;  // its title ends here in titles_
    uint32_t keyEnd;    // its `"key":` text ends here in keys_
    int32_t source;     // the endpoint that fills it, or kTime
  };
  struct Endpoint {
    uint32_t member;  // the member of its title
    ConvertRule rule;
  };

  std::vector<Member> members_;
  std::vector<Endpoint> endpoints_;
  std::string titles_;  // every member's title, in order
  std::string keys_;    // every member's JSON key and colon, in order
};

// The message of a cycle in which every endpoint was read: the time and each
// endpoint's converted value.
class ValueMessage final : public JsonMessage {
 public:
  // `results` holds one read result per endpoint of `layout`, in order; a
  // result without a value stands for no value.
  ValueMessage(const ValueMessageLayout& layout, std::span<const opcua::DataValue> results,
               std::chrono::system_clock::time_point time)
      : layout_(layout), results_(results), time_(time) {}

  void appendJson(std::string& out) const override;
  JsonObject toObject() const override;

 private:
  const ValueMessageLayout& layout_;
  const opcua::Variant& value(size_t endpoint) const;

  std::span<const opcua::DataValue> results_;
  std::chrono::system_clock::time_point time_;
};

}  // namespace velmora
