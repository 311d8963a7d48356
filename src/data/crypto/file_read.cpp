/*
 * Reads a file through a POSIX descriptor in chunks of up to 8192 bytes until read returns 0, so
 * an empty file gives an empty string.
 */
#include "data/crypto/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::crypto {

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  std::string data;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the reason is kept first.
      int error = errno;
      ::close(fd);
      return Error("read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace velmora::crypto
