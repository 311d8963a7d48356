// The standard process_* metrics from /proc/self, which prometheus-cpp does
// not provide: read at each scrape, a few small files.
#pragma once

#include <optional>

namespace velmora::metrics {

struct ProcessFigures {
  std::optional<double> cpuSeconds;  // user and system time
  std::optional<double> residentBytes;
  std::optional<double> virtualBytes;
  std::optional<double> openFds;
  std::optional<double> maxFds;            // the soft limit
  std::optional<double> startTimeSeconds;  // since the Unix epoch
};

// What can be read now; a figure that cannot be read stays empty.
ProcessFigures readProcessFigures();

}  // namespace velmora::metrics
