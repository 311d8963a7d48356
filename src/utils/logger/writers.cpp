/*
 * Hands log bytes to a file descriptor or on to other writers. A true Error means failure, an
 * empty one that all bytes went out.
 */
#include "utils/logger/writers.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace velmora::logger {

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // tolower is undefined for a negative char, hence the detour through unsigned char.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

velmora::Error FdWriter::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return velmora::Error("write " + name_ + ": " + errnoText(errno));
    }
    // Of 100 bytes with n = 60, the last 40 go round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::shared_ptr<Writer> stderrWriter() {
  static const std::shared_ptr<Writer> writer = std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr");
  return writer;
}

velmora::Error MultiWriter::write(std::string_view data) {
  for (const auto& w : writers_) {
    if (auto err = w->write(data)) return err;
  }
  return {};
}

}  // namespace velmora::logger
