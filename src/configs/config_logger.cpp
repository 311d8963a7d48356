/*
 * Provides one logger shared by the whole configuration package, built on first use.
 */
#include "configs/config_logger.h"

namespace velmora::configs {

logger::Logger& log() {
  static logger::Logger instance;
  return instance;
}

}  // namespace velmora::configs
