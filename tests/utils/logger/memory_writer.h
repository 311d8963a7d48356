// A logger sink for tests: keeps what was written, or fails on demand.
#pragma once

#include <mutex>
#include <string>

#include "utils/logger/log.h"

namespace velmora::logger::testing {

class MemoryWriter : public Writer {
 public:
  velmora::Error write(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (failures_ > 0) {
      --failures_;
      return velmora::Error("disk on fire");
    }
    text_ += data;
    return {};
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void failNext(int count) {
    std::lock_guard lock(mutex_);
    failures_ = count;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int failures_ = 0;
};

}  // namespace velmora::logger::testing
