// The plain sinks of the logger: a file descriptor (standard error) and a
// writer that passes each line to several others in turn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/logger/log.h"

namespace velmora::logger {

// Writes to a file descriptor, retrying short writes and interruptions.
// `name` names the descriptor in errors ("write /dev/stderr: ...").
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  velmora::Error write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// Standard error, shared by every logger of the process.
std::shared_ptr<Writer> stderrWriter();

// Writes each line to every writer in order and stops at the first failure,
// whose error it returns (later writers do not get that line).
class MultiWriter : public Writer {
 public:
  explicit MultiWriter(std::vector<std::shared_ptr<Writer>> writers) : writers_(std::move(writers)) {}
  velmora::Error write(std::string_view data) override;

 private:
  std::vector<std::shared_ptr<Writer>> writers_;
};

// strerror text in lower case ("permission denied"), as the log lines show it.
std::string errnoText(int err);

}  // namespace velmora::logger
