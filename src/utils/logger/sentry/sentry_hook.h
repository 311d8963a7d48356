// The logger hook that reports entries at warning level and above to Sentry.
#pragma once

#include <memory>

#include "utils/logger/log.h"
#include "utils/logger/sentry/client.h"

namespace velmora::logger::sentry {

class SentryHook : public Hook {
 public:
  explicit SentryHook(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  bool handles(Level level) const override { return level <= Level::Warning; }
  velmora::Error fire(const Entry& entry) override {
    client_->capture(entry.level, entry.message, entry.time);
    return {};
  }
  Client& client() { return *client_; }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace velmora::logger::sentry
