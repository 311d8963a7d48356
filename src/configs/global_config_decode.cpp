/*
 * Moves settings between the keyed store and the typed record through one table of keys and member
 * pointers. The record's initial values go into the store as defaults; after the file and
 * environment have been added, the values found are converted back by the type of their field. A
 * failed conversion is collected rather than ending the pass, so one run reports every bad key.
 */
#include "configs/global_config_decode.h"

#include <charconv>
#include <cmath>
#include <variant>

namespace velmora::configs {

namespace {

using TextField = std::string GlobalConfig::*;
using BoolField = bool GlobalConfig::*;

// The member pointer held by the variant also selects the conversion: a text field goes through
// settingAsText, a bool field through settingAsBool.
struct FieldSpec {
  const char* key;
  std::variant<TextField, BoolField> field;
  // An optional key has no default in the store, so a settings file the
  // gateway writes leaves it out; the environment and the file still set it.
  bool optional = false;
};

// In the record's field order.
const FieldSpec kFields[] = {
    {"mqtt_broker", &GlobalConfig::mqttBroker},
    {"mqtt_tls_enabled", &GlobalConfig::mqttTlsEnabled},
    {"mqtt_client_id", &GlobalConfig::mqttClientId},
    {"mqtt_username", &GlobalConfig::mqttUsername},
    {"mqtt_password", &GlobalConfig::mqttPassword},
    {"opcua_ip_address", &GlobalConfig::opcuaIpAddress},
    {"opcua_port", &GlobalConfig::opcuaPort},
    {"opcua_tls_enabled", &GlobalConfig::opcuaTlsEnabled},
    {"opcua_username", &GlobalConfig::opcuaUsername},
    {"opcua_password", &GlobalConfig::opcuaPassword},
    {"test_mode", &GlobalConfig::testMode},
    {"debug_mode", &GlobalConfig::debugMode},
    {"trace_mode", &GlobalConfig::traceMode},
    {"sentry_organisation", &GlobalConfig::sentryOrganisation},
    {"metrics_listen", &GlobalConfig::metricsListen, true},
};

// Writes plain digits without an exponent, so 1e21 becomes a 1 followed by 21 zeros.
std::string floatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 places after it.
  char buffer[400];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, ec == std::errc() ? ptr : buffer);
}

}  // namespace

void registerGlobalDefaults(SettingsStore& store) {
  // A fresh record supplies the defaults, so they are kept in one place, the member initialisers
  // of GlobalConfig.
  const GlobalConfig defaults;
  for (const auto& spec : kFields) {
    if (spec.optional) continue;
    if (auto text = std::get_if<TextField>(&spec.field)) {
      store.setDefault(spec.key, SettingValue::ofText(defaults.*(*text)));
    } else {
      store.setDefault(spec.key, SettingValue::ofBool(defaults.*std::get<BoolField>(spec.field)));
    }
  }
}

// Null becomes the empty text rather than an error; kinds without a case of their own are refused
// by name.
Result<std::string> settingAsText(const SettingValue& value) {
  switch (value.kind) {
    case SettingValue::Kind::Text: return value.text;
    case SettingValue::Kind::Null: return std::string();
    case SettingValue::Kind::Bool: return std::string(value.boolean ? "1" : "0");
    case SettingValue::Kind::Integer: return value.integer.decimal();
    case SettingValue::Kind::Float: return floatText(value.floating);
    default: return Error("expected a text, found " + value.kindName());
  }
}

Result<bool> settingAsBool(const SettingValue& value) {
  switch (value.kind) {
    case SettingValue::Kind::Bool: return value.boolean;
    case SettingValue::Kind::Null: return false;
    case SettingValue::Kind::Integer: return !value.integer.isZero();
    // NaN compares unequal to zero and so reads as true; negative zero reads as false.
    case SettingValue::Kind::Float: return value.floating != 0;
    case SettingValue::Kind::Text: {
      const std::string& t = value.text;
      // The spellings are compared exactly, with no trimming or case folding: "yes", "tRUE" and "
      // true" are all errors.
      if (t.empty() || t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
        return false;
      }
      if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
      return Error("cannot read \"" + t +
                   "\" as a bool (accepted: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False)");
    }
    default: return Error("expected a bool, found " + value.kindName());
  }
}

// The result is all or nothing: one bad key discards the whole record, so the caller never gets a
// half-converted one.
Result<GlobalConfig> decodeGlobalConfig(const SettingsStore& store) {
  GlobalConfig config;
  std::string errors;
  for (const auto& spec : kFields) {
    auto found = store.find(spec.key);
    // A key absent from the store keeps the record's initial value. This is how metrics_listen,
    // which has no registered default, stays empty when nobody sets it.
    if (!found) continue;
    Error error;
    if (auto text = std::get_if<TextField>(&spec.field)) {
      auto converted = settingAsText(found->value);
      if (converted) config.*(*text) = converted.value();
      error = converted.error();
    } else {
      auto converted = settingAsBool(found->value);
      if (converted) config.*std::get<BoolField>(spec.field) = converted.value();
      error = converted.error();
    }
    if (error) {
      // Two bad keys read as "key (source): reason; key (source): reason", in table order.
      if (!errors.empty()) errors += "; ";
      errors += std::string(spec.key) + " (" + found->source + "): " + error.message();
    }
  }
  if (!errors.empty()) return Error(errors);
  return config;
}

}  // namespace velmora::configs
