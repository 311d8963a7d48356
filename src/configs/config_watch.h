// Watches the connection-settings file through inotify on its directory.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "utils/error.h"

namespace velmora::configs {

class ConfigWatch {
 public:
  // Called on the watch's own thread with the path of the changed file.
  using ChangeHandler = std::function<void(const std::string& changedPath)>;

  // Starts watching `file` (an absolute path). A change is a write to or a
  // creation of (also by a rename onto) the file's path, or the path resolving
  // through symbolic links to another file than before. Removing the file ends
  // the watch. Fails when the system cannot make the watch.
  static Result<std::unique_ptr<ConfigWatch>> start(const std::string& file, ChangeHandler onChange);

  ~ConfigWatch();  // stops the thread and waits for it
  ConfigWatch(const ConfigWatch&) = delete;
  ConfigWatch& operator=(const ConfigWatch&) = delete;

  // False once the watch has ended by itself.
  bool running() const { return running_.load(); }

 private:
  ConfigWatch(std::string file, ChangeHandler onChange, int inotifyFd, int stopFd);
  void run();
  // True while the watch goes on.
  bool handleEvent(const std::string& name, uint32_t mask);

  std::string file_;
  std::string dir_;
  std::string realFile_;
  ChangeHandler onChange_;
  int inotifyFd_;
  int stopFd_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace velmora::configs
