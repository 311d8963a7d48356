#include "service/value_message.h"

#include <map>

#include "data/opcua/time_text.h"
#include "utils/json/json_string.h"

namespace velmora {

ValueMessageLayout::ValueMessageLayout(const EndpointList& endpoints) {
  // Each title's last endpoint, in byte order of the titles (as in a
  // JsonObject), and then the member it became.
  struct Title {
    int32_t source;
    uint32_t member;
  };
  std::map<std::string_view, Title> titles{{"timestamp", {kTime, 0}}};
  for (size_t i = 0; i < endpoints.size(); ++i) titles[endpoints.title(i)].source = static_cast<int32_t>(i);
  members_.reserve(titles.size());
  for (auto& [title, found] : titles) {
    found.member = static_cast<uint32_t>(members_.size());
    titles_.append(title);
    appendJsonString(keys_, title);
    keys_.push_back(':');
    members_.push_back(
        Member{static_cast<uint32_t>(titles_.size()), static_cast<uint32_t>(keys_.size()), found.source});
  }
  endpoints_.reserve(endpoints.size());
  for (size_t i = 0; i < endpoints.size(); ++i) {
    endpoints_.push_back(Endpoint{titles.at(endpoints.title(i)).member, convertRuleOf(endpoints.datatype(i))});
  }
  titles_.shrink_to_fit();
  keys_.shrink_to_fit();
}

std::string_view ValueMessageLayout::title(size_t endpoint) const {
  const uint32_t member = endpoints_[endpoint].member;
  const uint32_t begin = member == 0 ? 0 : members_[member - 1].titleEnd;
  return std::string_view(titles_).substr(begin, members_[member].titleEnd - begin);
}

const opcua::Variant& ValueMessage::value(size_t endpoint) const {
  static const opcua::Variant kNone;
  const opcua::DataValue& result = results_[endpoint];
  return result.hasValue ? result.value : kNone;
}

void ValueMessage::appendJson(std::string& out) const {
  out.push_back('{');
  uint32_t keyBegin = 0;
  for (const auto& member : layout_.members_) {
    if (keyBegin != 0) out.push_back(',');
    out.append(layout_.keys_, keyBegin, member.keyEnd - keyBegin);
    keyBegin = member.keyEnd;
    if (member.source == ValueMessageLayout::kTime) {
      out.push_back('"');
      appendLocalRfc3339(out, time_);  // digits, signs, T, Z and colons: nothing to escape
      out.push_back('"');
    } else {
      const auto endpoint = static_cast<size_t>(member.source);
      appendConvertedJson(out, layout_.rule(endpoint), value(endpoint));
    }
  }
  out.push_back('}');
}

JsonObject ValueMessage::toObject() const {
  // The time first and the endpoints in order, so that a later endpoint of
  // the same title wins.
  JsonObject object;
  object["timestamp"] = localRfc3339(time_);
  for (size_t i = 0; i < layout_.endpointCount(); ++i) {
    object[std::string(layout_.title(i))] = convertValue(layout_.rule(i), value(i));
  }
  return object;
}

}  // namespace velmora
