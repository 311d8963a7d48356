#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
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

  // One recv per call: the socket blocks (with a receive time-out) instead
  // of a poll before every recv. Only one thread reads at a time.
  Result<size_t> read(std::span<uint8_t> data, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (closed_.load()) return eofError();
      const int ms = remainingMs(deadline);
      if (auto err = setReceiveTimeout(ms)) return err;
      // A time-out of 0 would block for ever: nothing left means just a look.
      ssize_t n = ::recv(fd_, data.data(), data.size(), ms == 0 ? MSG_DONTWAIT : 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return eofError();
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (ms == 0 || remainingMs(deadline) == 0) return readTimeoutError();
        continue;  // woke early (the time-out set was shorter than asked)
      }
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return eofError();
      return Error(std::string("read: ") + std::strerror(errno));
    }
  }

  void shutdown() override {
    closed_.store(true);
    // Also wakes a recv() blocked in read(), which then sees the end.
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  // Sets SO_RCVTIMEO to about `ms` (> 0), only when the one set differs:
  // the receiving thread mostly asks for the same wait (its one-second
  // wake), so this costs no system call then. A time-out set up to
  // kTimeoutSlackMs shorter than asked is kept (the read then ends that much
  // early and its caller reads again); never a longer one.
  Error setReceiveTimeout(int ms) {
    if (ms == 0 || (receiveTimeoutMs_ <= ms && receiveTimeoutMs_ + kTimeoutSlackMs >= ms)) return {};
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      return Error(std::string("setsockopt: ") + std::strerror(errno));
    }
    receiveTimeoutMs_ = ms;
    return {};
  }

  static constexpr int kTimeoutSlackMs = 20;
  int fd_;
  std::atomic<bool> closed_{false};
  int receiveTimeoutMs_ = -1000;  // none set yet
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
  // Connected: reads block (bounded by SO_RCVTIMEO); writes pass
  // MSG_DONTWAIT and wait in poll() themselves.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Error e(std::strerror(errno));
    ::close(fd);
    return e;
  }
  return fd;
}

}  // namespace

Error readTimeoutError() { return Error(kReadTimeout); }
bool isReadTimeout(const Error& error) { return error && error.message() == kReadTimeout; }

Result<std::unique_ptr<Connection>> connectTcp(const std::string& host, uint16_t port,
                                               std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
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
