#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "transport/connection.h"

namespace opcua {
namespace {

constexpr const char* kReadTimeout = "read timed out";

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000000 ? 1000000000 : static_cast<int>(left.count());
}

class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection() override { ::close(fd_); }

  Error write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t done = 0;
    while (done < data.size()) {
      if (closed_.load()) return eofError();
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        int ms = remainingMs(deadline);
        if (ms == 0) return Error("write timed out");
        if (::poll(&p, 1, ms) < 0 && errno != EINTR) return Error(std::string("poll: ") + std::strerror(errno));
        continue;
      }
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return eofError();
      return Error(std::string("write: ") + std::strerror(errno));
    }
    return {};
  }

  Result<size_t> read(std::span<uint8_t> data, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (closed_.load()) return eofError();
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, remainingMs(deadline));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Error(std::string("poll: ") + std::strerror(errno));
      }
      if (r == 0) return readTimeoutError();
      ssize_t n = ::recv(fd_, data.data(), data.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return eofError();
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNRESET) return eofError();
      return Error(std::string("read: ") + std::strerror(errno));
    }
  }

  void shutdown() override {
    closed_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

// Non-blocking connect of one address, bounded by `deadline`.
Result<int> connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>* cancel) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return Error(std::strerror(errno));
  int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (r < 0 && errno != EINPROGRESS) {
    Error e(std::strerror(errno));
    ::close(fd);
    return e;
  }
  if (r < 0) {
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int ms = remainingMs(deadline);
      if (ms == 0 || (cancel != nullptr && cancel->load())) {
        ::close(fd);
        return Error("i/o timeout");
      }
      int pr = ::poll(&p, 1, ms < 100 ? ms : 100);
      if (pr < 0 && errno != EINTR) {
        Error e(std::strerror(errno));
        ::close(fd);
        return e;
      }
      if (pr > 0) break;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      ::close(fd);
      return Error(std::strerror(soError));
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

Error readTimeoutError() { return Error(kReadTimeout); }
bool isReadTimeout(const Error& error) { return error && error.message() == kReadTimeout; }

Result<std::unique_ptr<Connection>> connectTcp(const std::string& host, uint16_t port,
                                               std::chrono::milliseconds timeout,
                                               const std::atomic<bool>* cancel) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string where = "dial tcp " + host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string portText = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list);
  if (gai != 0) return Error(where + ": " + ::gai_strerror(gai));
  Error last("no address");
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto fd = connectOne(ai, deadline, cancel);
    if (fd.ok()) {
      ::freeaddrinfo(list);
      return std::unique_ptr<Connection>(std::make_unique<TcpConnection>(*fd));
    }
    last = fd.error();
  }
  ::freeaddrinfo(list);
  return Error(where + ": " + last.message());
}

}  // namespace opcua
