#include "data/opcua/log_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <type_traits>

namespace velmora {
namespace {

template <class F>
std::string shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::string dateTimeText(const opcua::DateTime& t) {
  const int64_t nanos = t.toUnixNanos();
  int64_t secs = nanos / 1000000000;
  int64_t frac = nanos % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  char buf[64];
  if (gmtime_r(&tt, &tm) == nullptr) return std::to_string(t.ticks);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[96];
  std::snprintf(out, sizeof out, "%s.%09lldZ", buf, static_cast<long long>(frac));
  return out;
}

std::string bytesText(const std::vector<uint8_t>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string scalarText(const opcua::Variant::Scalar& scalar) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(v);
        } else if constexpr (std::is_floating_point_v<T>) {
          return shortest(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, opcua::DateTime>) {
          return dateTimeText(v);
        } else if constexpr (std::is_same_v<T, opcua::Guid> || std::is_same_v<T, opcua::NodeId> ||
                             std::is_same_v<T, opcua::ExpandedNodeId>) {
          return v.toString();
        } else if constexpr (std::is_same_v<T, opcua::ByteString>) {
          return bytesText(v.data);
        } else if constexpr (std::is_same_v<T, opcua::XmlElement>) {
          return v.xml;
        } else if constexpr (std::is_same_v<T, opcua::StatusCode>) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "0x%08X", v.code);
          return buf;
        } else if constexpr (std::is_same_v<T, opcua::QualifiedName>) {
          return v.namespaceIndex == 0 ? v.name : std::to_string(v.namespaceIndex) + ":" + v.name;
        } else if constexpr (std::is_same_v<T, opcua::LocalizedText>) {
          return v.text;
        } else if constexpr (std::is_same_v<T, opcua::ExtensionObject>) {
          return "{" + v.typeId.toString() + " " + std::to_string(v.body.size()) + " bytes}";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const opcua::DataValue>>) {
          return v ? "{" + VariantText(v->value) + "}" : "<nil>";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const opcua::Variant>>) {
          return v ? VariantText(*v) : "<nil>";
        } else {
          return "{diagnostic info}";
        }
      },
      scalar);
}

}  // namespace

std::string VariantText(const opcua::Variant& value) {
  if (!value.isArray()) return scalarText(value.scalarValue());
  std::string out = "[";
  bool first = true;
  for (const auto& e : value.elements()) {
    if (!first) out += ' ';
    first = false;
    out += VariantText(e);
  }
  return out + "]";
}

std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string NodeClassName(uint32_t nodeClass) {
  switch (nodeClass) {
    case 0: return "NodeClassUnspecified";
    case 1: return "NodeClassObject";
    case 2: return "NodeClassVariable";
    case 4: return "NodeClassMethod";
    case 8: return "NodeClassObjectType";
    case 16: return "NodeClassVariableType";
    case 32: return "NodeClassReferenceType";
    case 64: return "NodeClassDataType";
    case 128: return "NodeClassView";
    default: return "NodeClass(" + std::to_string(nodeClass) + ")";
  }
}

}  // namespace velmora
