// Turning the settings store into a GlobalConfig, with the lenient conversion
// of the settings file and the environment.
#pragma once

#include "configs/global_config.h"
#include "configs/setting_value.h"
#include "configs/settings_store.h"
#include "utils/error.h"

namespace velmora::configs {

// Registers the fourteen keys with their defaults (not the optional
// metrics_listen).
void registerGlobalDefaults(SettingsStore& store);

// A text key takes a text, a number (its decimal text) or a bool ("1"/"0").
Result<std::string> settingAsText(const SettingValue& value);

// A bool key takes a bool, a number (non-zero is true), the empty text (false)
// or one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
Result<bool> settingAsBool(const SettingValue& value);

// Every key converted; the errors of all keys that fail, each naming the key
// and where its value came from.
Result<GlobalConfig> decodeGlobalConfig(const SettingsStore& store);

}  // namespace velmora::configs
