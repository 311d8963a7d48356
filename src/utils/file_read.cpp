/*
 * Opens a path only after its kind and size have passed, then gives the content out whole as a
 * string or in pieces as a stream buffer. Both ways go through openRegularFile, which hands its
 * caller the open descriptor to close: readRegularFile does so before it returns,
 * RegularFileBuffer in its destructor. Both also hold the bytes really read against the bound,
 * because the size seen at opening may be out of date, or 0 as for files under /proc.
 */
#include "utils/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/system_error.h"

namespace velmora {
namespace {

Error systemError(const char* operation, const std::string& path, int code) {
  return Error(systemErrorText(operation, path, code));
}

const char* kindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "an unknown kind of file";
}

// Why a file of this kind and size is not read; empty when it may be read.
std::string refusal(const struct stat& info, size_t maxBytes) {
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file but ") + kindName(info.st_mode);
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    return std::to_string(info.st_size) + " bytes, more than the " + std::to_string(maxBytes) + " bytes allowed";
  }
  return {};
}

// An open regular file and the size it had when opened.
struct OpenFile {
  int fd;
  size_t size;
};

Result<OpenFile> openRegularFile(const std::string& path, bool* opened, size_t maxBytes) {
  // Cleared first, so that the early returns below need to touch it only where the file counts as
  // opened.
  if (opened != nullptr) *opened = false;
  // Examined before it is opened: opening a device or a pipe can block or act.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return systemError("open", path, errno);
  if (S_ISDIR(info.st_mode)) {
    if (opened != nullptr) *opened = true;
    return systemError("read", path, EISDIR);
  }
  if (std::string why = refusal(info, maxBytes); !why.empty()) return Error("open " + path + ": " + why);

  int fd;
  do {
    // Non-blocking, in case the path was swapped for a pipe since the check.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", path, errno);
  // The descriptor is examined again because the path may have led to another file since stat();
  // what it refers to can no longer be swapped.
  if (::fstat(fd, &info) != 0) {
    // Kept before close(), which may overwrite errno.
    int code = errno;
    ::close(fd);
    return systemError("open", path, code);
  }
  if (std::string why = refusal(info, maxBytes); !why.empty()) {
    ::close(fd);
    return Error("open " + path + ": " + why);
  }
  if (opened != nullptr) *opened = true;
  return OpenFile{fd, static_cast<size_t>(info.st_size)};
}

Error grewTooLarge(const std::string& path, size_t maxBytes) {
  return Error("read " + path + ": more than the " + std::to_string(maxBytes) + " bytes allowed");
}

}  // namespace

Result<std::string> readRegularFile(const std::string& path, bool* opened, size_t maxBytes) {
  auto file = openRegularFile(path, opened, maxBytes);
  if (!file) return file.error();
  const int fd = file->fd;

  std::string text;
  // Only a hint that saves reallocations: the loop reads until end of file, whatever size was
  // reported.
  text.reserve(file->size);
  // Small: readers run on threads with small stacks too (the metrics
  // endpoint's request threads read /proc at every scrape).
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return systemError("read", path, code);
    }
    if (n == 0) break;
    // Tested before appending, so text never outgrows the bound. With 10000 bytes allowed, two
    // full reads leave 8192 in text, and a third of 4096 would make 12288 and is refused.
    if (text.size() + static_cast<size_t>(n) > maxBytes) {
      // It grew while being read.
      ::close(fd);
      return grewTooLarge(path, maxBytes);
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::unique_ptr<RegularFileBuffer>> RegularFileBuffer::open(const std::string& path, bool* opened,
                                                                   size_t maxBytes) {
  auto file = openRegularFile(path, opened, maxBytes);
  if (!file) return file.error();
  // The constructor is private, out of reach for std::make_unique. From here on the buffer owns
  // the descriptor.
  return std::unique_ptr<RegularFileBuffer>(new RegularFileBuffer(file->fd, path, maxBytes));
}

RegularFileBuffer::RegularFileBuffer(int fd, std::string path, size_t maxBytes)
    : fd_(fd), path_(std::move(path)), maxBytes_(maxBytes), buffer_(64 * 1024) {}

RegularFileBuffer::~RegularFileBuffer() { ::close(fd_); }

// Refills the get area once the reader has used it up, and returns the next byte without consuming
// it. The area starts out empty, so the first read comes here too.
RegularFileBuffer::int_type RegularFileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // After a fault the text stays ended; only going back to the start clears it.
  if (error_) return traits_type::eof();
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = systemError("read", path_, errno);
    return traits_type::eof();
  }
  if (n == 0) return traits_type::eof();
  read_ += static_cast<size_t>(n);
  // The piece that crosses the bound is dropped whole, since setg() is not reached. With 100000
  // bytes allowed and full reads, the reader gets the first 65536 and then the end.
  if (read_ > maxBytes_) {
    // It grew while being read.
    error_ = grewTooLarge(path_, maxBytes_);
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
  return traits_type::to_int_type(*gptr());
}

RegularFileBuffer::pos_type RegularFileBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                       std::ios_base::openmode which) {
  // Offsets from the current position or the end fail, so tellg() on such a stream yields -1 as
  // well.
  if (direction != std::ios_base::beg) return pos_type(off_type(-1));
  return seekpos(pos_type(offset), which);
}

RegularFileBuffer::pos_type RegularFileBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  if (position != pos_type(0) || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  if (::lseek(fd_, 0, SEEK_SET) != 0) return pos_type(off_type(-1));
  // The count starts over with the text; otherwise a second pass would add to the first and could
  // exceed the bound.
  read_ = 0;
  error_ = Error();
  // An empty get area sends the next read to underflow(), not to bytes left over from before the
  // seek.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  return position;
}

}  // namespace velmora
