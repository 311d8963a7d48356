// Runs tests/support/sentry_receiver.py, a local HTTP receiver that stands in
// for the Sentry service, and reads back what it received.
//
//   velmora::testing::SentryReceiver receiver;
//   setenv("SENTRY_DSN", receiver.dsn().c_str(), 1);   // or pass it on
//   ... the code under test reports ...
//   ASSERT_TRUE(receiver.waitForRequests(1, 20s));
//   auto event = velmora::testing::envelopeEvent(receiver.requests()[0].body);
//   EXPECT_EQ(event["level"], "error");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class SentryReceiver {
 public:
  // `responses`: JSON list of {"status": n, "headers": {...}} answering the
  // first requests in order; every later request gets 200.
  explicit SentryReceiver(const std::string& responses = "[]");
  ~SentryReceiver();  // ends the receiver (by its PID)
  SentryReceiver(const SentryReceiver&) = delete;
  SentryReceiver& operator=(const SentryReceiver&) = delete;

  int port() const { return port_; }
  // "http://<publicKey>@127.0.0.1:<port>/<project>"
  std::string dsn(const std::string& publicKey = "testpublickey", const std::string& project = "42") const;

  std::vector<ReceivedRequest> requests() const;
  // Waits until at least `count` requests arrived.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The event of a one-event envelope body (its third line), parsed.
nlohmann::json envelopeEvent(const std::string& body);

}  // namespace velmora::testing
