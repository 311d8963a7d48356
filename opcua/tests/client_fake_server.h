// A small opc.tcp server on a loopback port for the client's unit tests:
// policy None, real framing and chunking, sessions that can be forgotten
// (as after a server restart), and a handler through which a test scripts
// each service answer: a response, a delay, silence, a dropped connection
// or raw bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "secure_channel/security_policy.h"

namespace opcua::testing {

struct FakeReply {
  // Intermediate chunks (full size) for a request ID the client never used,
  // sent before a response, as a hostile server might.
  struct Stray {
    uint32_t requestId = 0;
    size_t chunks = 1;
  };

  enum class Kind { Respond, Silent, Drop, Raw } kind = Kind::Respond;
  Bytes body;  // encoded response (type ID and fields) for Respond
  Bytes raw;   // written as is for Raw
  std::chrono::milliseconds delay{0};
  std::vector<Stray> strays;  // for Respond

  static FakeReply respond(Bytes body, std::chrono::milliseconds delay = {}) {
    return FakeReply{Kind::Respond, std::move(body), {}, delay, {}};
  }
  static FakeReply silent() { return FakeReply{Kind::Silent, {}, {}, {}, {}}; }
  static FakeReply drop() { return FakeReply{Kind::Drop, {}, {}, {}, {}}; }
  static FakeReply rawBytes(Bytes raw) { return FakeReply{Kind::Raw, {}, std::move(raw), {}, {}}; }
};

class FakeServer {
 public:
  struct Options {
    uint32_t receiveBufferSize = 65535;
    uint32_t sendBufferSize = 65535;
    uint32_t maxMessageSize = 0;
    uint32_t maxChunkCount = 0;
    uint32_t revisedLifetimeMs = 3600000;
    std::vector<std::string> namespaces = {"http://opcfoundation.org/UA/", "urn:fake"};
    uint32_t maxNodesPerRead = 1000;
  };
  // Asked first for every service request (`typeId` is its encoding ID);
  // nullopt leaves the answer to the server's own session services and
  // namespace read (others get a BadServiceUnsupported fault).
  using Handler = std::function<std::optional<FakeReply>(uint32_t typeId, ByteView request)>;

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();

  std::string url() const;
  uint16_t port() const { return port_; }
  void setHandler(Handler handler);

  // Ends the open connection (the listener stays).
  void dropConnection();
  // Stops listening and ends the connection; start() listens again on the
  // same port.
  void stop();
  void start();
  // Sessions are forgotten, as by a restarted server.
  void forgetSessions();
  // Sessions created and not yet closed or forgotten: now, and the most at
  // any one time since the server started.
  size_t sessionsHeld() const;
  size_t mostSessionsHeld() const;

  // Encoding IDs of every message received, in order (446 OpenSecureChannel,
  // 461 CreateSession, 467 ActivateSession, 473 CloseSession, 452 Close...).
  std::vector<uint32_t> received() const;
  // Waits until `typeId` has been received `count` times.
  bool waitFor(uint32_t typeId, size_t count, std::chrono::milliseconds timeout) const;
  size_t connectionsAccepted() const { return accepted_.load(); }

 private:
  void listen(uint16_t port);
  void acceptLoop();
  void serve(int fd);
  FakeReply answer(uint32_t typeId, ByteView body);
  void record(uint32_t typeId);

  Options options_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<int> connectionFd_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> accepted_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<uint32_t> received_;
  std::set<uint32_t> sessions_;  // authentication tokens (numeric)
  size_t mostSessions_ = 0;
  uint32_t nextSession_ = 1;
};

}  // namespace opcua::testing
