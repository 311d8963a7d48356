// The configuration package's own logger: standard error only, info level, the
// default layout; never the log file and never error reports.
#pragma once

#include "utils/logger/log.h"

namespace velmora::configs {

logger::Logger& log();

}  // namespace velmora::configs
