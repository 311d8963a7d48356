// Reading whole files that the gateway is given (configuration files,
// certificates, keys): only regular files, and only up to a size bound, so a
// link to /dev/zero or a named pipe cannot make a start read forever or hang.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "utils/error.h"

namespace velmora {

// 16 MiB: far above any configuration file or certificate.
inline constexpr size_t kMaxReadFileBytes = 16 * 1024 * 1024;

// The whole content of `path`, following symbolic links. Refused with an error
// naming the path and the reason:
//   "open <path>: <system reason>"                     cannot be examined or opened
//   "read <path>: Is a directory"                      a directory
//   "open <path>: not a regular file but a named pipe" (a character device, ...)
//   "open <path>: <n> bytes, more than the <max> bytes allowed"
//   "read <path>: <system reason>"                     reading failed
// `opened` (when given) is set when the file could be opened, so callers can
// tell a file that is not there or not allowed from one whose reading failed;
// a directory counts as opened (its reading fails), a refused kind of file or
// size as not opened. Nothing but a regular file is ever opened.
Result<std::string> readRegularFile(const std::string& path, bool* opened = nullptr,
                                    size_t maxBytes = kMaxReadFileBytes);

// The same file read in pieces, for a reader that need not hold it whole (a
// large bindings file is parsed as it is read). It opens under the same
// checks with the same errors; a fault while reading ends the text there and
// is kept in error(), which the reader must look at once it is done. It can
// go back to the start, and nowhere else.
class RegularFileBuffer : public std::streambuf {
 public:
  static Result<std::unique_ptr<RegularFileBuffer>> open(const std::string& path, bool* opened = nullptr,
                                                         size_t maxBytes = kMaxReadFileBytes);
  ~RegularFileBuffer() override;
  RegularFileBuffer(const RegularFileBuffer&) = delete;
  RegularFileBuffer& operator=(const RegularFileBuffer&) = delete;

  // Why the text ended early ("read <path>: <reason>"); none when it did not.
  const Error& error() const { return error_; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  RegularFileBuffer(int fd, std::string path, size_t maxBytes);

  int fd_;
  std::string path_;
  size_t maxBytes_;
  size_t read_ = 0;  // bytes read from the start
  Error error_;
  std::vector<char> buffer_;
};

}  // namespace velmora
