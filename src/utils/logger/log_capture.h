// Records the entries of a logger while it lives, for tests that check what
// was logged:
//
//   velmora::logger::LogCapture capture;            // on velmora::log()
//   ... code under test logs ...
//   EXPECT_TRUE(capture.waitFor("Failed to publish", 5s));
//   EXPECT_EQ(capture.count(Level::Warning), 1u);
//
// It sees every entry the logger writes (at or above the logger's level), as
// a hook does: the message without layout. The lines still go to the
// logger's output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/logger/log.h"

namespace velmora::logger {

class LogCapture {
 public:
  explicit LogCapture(Logger& logger = velmora::log())
      : logger_(logger), store_(std::make_shared<Store>()), id_(logger_.addHook(store_)) {}
  ~LogCapture() { logger_.removeHook(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const {
    std::lock_guard lock(store_->mutex);
    return store_->entries;
  }

  // Messages of the entries at `level`.
  std::vector<std::string> messages(Level level) const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  size_t count(Level level) const { return messages(level).size(); }

  // True when some entry's message contains `text`.
  bool contains(const std::string& text) const {
    for (const auto& e : entries()) {
      if (e.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Waits until some entry's message contains `text`.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(store_->mutex);
    return store_->changed.wait_for(lock, timeout, [&] {
      for (const auto& e : store_->entries) {
        if (e.message.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  void clear() {
    std::lock_guard lock(store_->mutex);
    store_->entries.clear();
  }

 private:
  struct Store : Hook {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;

    bool handles(Level) const override { return true; }
    velmora::Error fire(const Entry& entry) override {
      {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
      }
      changed.notify_all();
      return {};
    }
  };

  Logger& logger_;
  std::shared_ptr<Store> store_;
  int id_;
};

}  // namespace velmora::logger
