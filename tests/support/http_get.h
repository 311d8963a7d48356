// A minimal HTTP/1.1 GET over a loopback socket, for the tests of the
// gateway's metrics endpoint (no curl process needed).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora::testing {

struct HttpReply {
  int status = 0;
  std::string body;
};

// GET http://127.0.0.1:`port``path`; nullopt when no connection could be
// made or no complete answer came within `timeout`.
std::optional<HttpReply> httpGet(int port, const std::string& path,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A TCP socket bound and listening on 127.0.0.1 at a free port, for as long
// as the object lives: the port is taken.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }  // -1 when none could be had

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace velmora::testing
