/*
 * Defines the process-wide settings, which hold their defaults until filled.
 */
#include "configs/global_config.h"

namespace velmora {

GlobalConfig globalConfigInstance;

}  // namespace velmora
