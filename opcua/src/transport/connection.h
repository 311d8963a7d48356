// A byte stream to the server. The client owns one per channel; tests put a
// scripted fake in its place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "opcua/error.h"

namespace opcua {

class Connection {
 public:
  virtual ~Connection() = default;

  // Writes all of `data`, or fails (the connection is then unusable).
  virtual Error write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) = 0;
  // Reads at least one byte (at most data.size()). Errors: "EOF" when the
  // peer closed or the connection was shut down, a timeout error (see
  // isTimeout) when nothing arrived within `timeout`.
  virtual Result<size_t> read(std::span<uint8_t> data, std::chrono::milliseconds timeout) = 0;
  // Ends the connection; wakes a blocked read(). Safe from any thread.
  virtual void shutdown() = 0;
};

// The error of a read() that saw no byte within its time-out.
Error readTimeoutError();
bool isReadTimeout(const Error& error);

// The error of a connection that ended.
inline Error eofError() { return Error("EOF"); }

// Opens a TCP connection to host:port within `timeout`. Setting `*cancel`
// from another thread gives up within about 100 ms.
Result<std::unique_ptr<Connection>> connectTcp(const std::string& host, uint16_t port,
                                               std::chrono::milliseconds timeout,
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace opcua
