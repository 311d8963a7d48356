/*
 * Runs a thread that waits on two descriptors: inotify events for the file's directory and an
 * eventfd that the destructor writes to. Each event is checked against the file's path and the
 * target its links resolve to, and the handler runs on that same thread. The loop ends on a stop
 * request, a read or poll failure, or the loss of the file or directory.
 */
#include "configs/config_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "utils/system_error.h"

namespace velmora::configs {

namespace {

// Empty when the path does not resolve, for example while the file is missing.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return "";
  return buffer;
}

constexpr uint32_t kWatchedEvents =
    IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

}  // namespace

Result<std::unique_ptr<ConfigWatch>> ConfigWatch::start(const std::string& file, ChangeHandler onChange) {
  std::string dir = std::filesystem::path(file).parent_path().string();
  if (dir.empty()) dir = ".";
  int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd < 0) return Error(systemErrorText("inotify_init", dir, errno));
  // Watching the directory rather than the file keeps the watch valid when another file is renamed
  // onto the path.
  if (::inotify_add_watch(inotifyFd, dir.c_str(), kWatchedEvents) < 0) {
    // Saved first, since close may overwrite errno.
    int code = errno;
    ::close(inotifyFd);
    return Error(systemErrorText("inotify_add_watch", dir, code));
  }
  int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    int code = errno;
    ::close(inotifyFd);
    return Error(systemErrorText("eventfd", dir, code));
  }
  // From here the object owns both descriptors and its destructor closes them.
  std::unique_ptr<ConfigWatch> watch(new ConfigWatch(file, std::move(onChange), inotifyFd, stopFd));
  // Started last, when the other members are built. The raw pointer stays valid because the
  // destructor joins the thread.
  watch->thread_ = std::thread([w = watch.get()] { w->run(); });
  return watch;
}

// The later members read file_, not the moved-from parameter, so file_ must stay declared before
// them.
ConfigWatch::ConfigWatch(std::string file, ChangeHandler onChange, int inotifyFd, int stopFd)
    : file_(std::move(file)),
      dir_(std::filesystem::path(file_).parent_path().string()),
      realFile_(resolved(file_)),
      onChange_(std::move(onChange)),
      inotifyFd_(inotifyFd),
      stopFd_(stopFd) {}

ConfigWatch::~ConfigWatch() {
  uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing else can fail here.
  }
  // The join comes before the closes, as the thread may still be polling these descriptors.
  if (thread_.joinable()) thread_.join();
  ::close(inotifyFd_);
  ::close(stopFd_);
}

void ConfigWatch::run() {
  // Aligned for the cast below. One event with a 255-byte name needs 272 bytes, so at least one
  // always fits.
  alignas(inotify_event) char buffer[4096];
  while (running_) {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before reading, so a stop wins over events still queued.
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_IGNORED) {
        // The directory is gone: nothing more can arrive.
        running_ = false;
        break;
      }
      std::string name = event->len > 0 ? dir_ + "/" + event->name : dir_;
      if (!handleEvent(name, event->mask)) {
        running_ = false;
        break;
      }
    }
  }
  running_ = false;
}

bool ConfigWatch::handleEvent(const std::string& name, uint32_t mask) {
  std::string current = resolved(file_);
  bool isFile = std::filesystem::path(name).lexically_normal() == std::filesystem::path(file_).lexically_normal();
  bool writtenOrCreated = (mask & (IN_MODIFY | IN_CREATE | IN_MOVED_TO)) != 0;
  // The second test catches a swapped link: if the file resolved to v1/settings and now resolves
  // to v2/settings, the event may name only the link's directory entry.
  if ((isFile && writtenOrCreated) || (!current.empty() && current != realFile_)) {
    realFile_ = current;
    onChange_(name);
    return true;
  }
  // A file moved away does not end the watch; a later rename onto the path is still reported.
  if (isFile && (mask & (IN_DELETE | IN_DELETE_SELF)) != 0) return false;
  return true;
}

}  // namespace velmora::configs
