// A loopback TCP forwarder between the client and the simulator that a test
// can cut, so the client loses its connection while the server (and the
// session it holds) lives on.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class StackTcpProxy {
 public:
  explicit StackTcpProxy(uint16_t targetPort) : target_(targetPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 4) != 0) {
      throw std::runtime_error("proxy: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StackTcpProxy() {
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
  }

  uint16_t port() const { return port_; }
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
  // Ends the forwarded connection; the next one is forwarded again.
  void cut() { cut_ = true; }
  int connections() const { return connections_.load(); }
  // Encoding IDs of the unsecured service requests the client sent (461
  // CreateSession, 467 ActivateSession, ...), read off the MSG chunks.
  std::vector<uint16_t> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  void run() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ++connections_;
        cut_ = false;
        stream_.clear();
        pump(client, server);
      }
      ::close(server);
      ::close(client);
    }
  }

  void pump(int a, int b) {
    char buffer[65536];
    while (!stop_ && !cut_) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        int to = i == 0 ? b : a;
        if (i == 0) sniff(buffer, static_cast<size_t>(n));
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
          if (w <= 0) return;
          done += w;
        }
      }
    }
  }

  // Frames the client's stream and notes the type of each MSG chunk whose
  // body starts with a four-byte numeric NodeId.
  void sniff(const char* data, size_t n) {
    stream_.insert(stream_.end(), data, data + n);
    for (;;) {
      if (stream_.size() < 8) return;
      auto* b = reinterpret_cast<const uint8_t*>(stream_.data());
      size_t size = b[4] | b[5] << 8 | b[6] << 16 | static_cast<size_t>(b[7]) << 24;
      if (size < 8 || stream_.size() < size) return;
      if (size >= 28 && std::string(stream_.data(), 3) == "MSG" && b[24] == 1 && b[25] == 0) {
        std::lock_guard lock(mutex_);
        requests_.push_back(static_cast<uint16_t>(b[26] | b[27] << 8));
      }
      stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(size));
    }
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<int> connections_{0};
  std::vector<char> stream_;
  mutable std::mutex mutex_;
  std::vector<uint16_t> requests_;
  std::thread thread_;
};

}  // namespace velmora::testing
