#include "metrics/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "utils/file_read.h"

namespace velmora::metrics {
namespace {

// The boot time from /proc/stat ("btime <seconds>").
std::optional<double> bootTime() {
  auto text = readRegularFile("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      double seconds = 0;
      if (in >> seconds) return seconds;
      return std::nullopt;
    }
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

// /proc/self/stat: utime (14), stime (15), starttime (22), vsize (23) and
// rss (24) follow the command name in parentheses, which may hold blanks.
void readStat(ProcessFigures& figures) {
  auto read = readRegularFile("/proc/self/stat");
  if (!read) return;
  const std::string& text = *read;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  double utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
  // Field 3 (the state) is the first after the parenthesis.
  for (int number = 3; number <= 24 && fields >> field; ++number) {
    if (number == 14) utime = std::stod(field);
    if (number == 15) stime = std::stod(field);
    if (number == 22) start = std::stod(field);
    if (number == 23) vsize = std::stod(field);
    if (number == 24) {
      rss = std::stod(field);
      const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      figures.cpuSeconds = (utime + stime) / ticks;
      figures.virtualBytes = vsize;
      figures.residentBytes = rss * static_cast<double>(sysconf(_SC_PAGESIZE));
      if (auto boot = bootTime()) figures.startTimeSeconds = *boot + start / ticks;
    }
  }
}

std::optional<double> openFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the descriptor of this very listing
}

}  // namespace

ProcessFigures readProcessFigures() {
  ProcessFigures figures;
  try {
    readStat(figures);
  } catch (const std::exception&) {
    // A field that is no number: the figures of this file stay empty.
  }
  figures.openFds = openFds();
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    figures.maxFds = static_cast<double>(limit.rlim_cur);
  }
  return figures;
}

}  // namespace velmora::metrics
