/*
 * Fetches one page with a blocking loopback socket, and separately keeps a port occupied for tests
 * that need a clash. The request asks the server to close the connection, and that close marks the
 * end of the reply; lengths and chunked encoding are not interpreted.
 */
#include "http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

std::optional<HttpReply> httpGet(int port, const std::string& path, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address = loopback(port);
  std::string text;
  bool complete = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE that
    // would end the test. A partial send counts as failed.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // The answer ends when the server closes the connection.
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        // The deadline covers the whole reply, so each poll gets only the time that remains.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) break;
        if (got == 0) {
          complete = true;
          break;
        }
        text.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  ::close(fd);
  // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"
  const size_t headerEnd = text.find("\r\n\r\n");
  // The shortest usable start, "HTTP/1.1 200", has 12 characters, with the status at offset 9.
  // Text cut off by the timeout is refused even when its header is whole.
  if (!complete || !text.starts_with("HTTP/1.") || text.size() < 12 || headerEnd == std::string::npos) {
    return std::nullopt;
  }
  return HttpReply{std::atoi(text.c_str() + 9), text.substr(headerEnd + 4)};
}

HeldPort::HeldPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Port 0 lets the kernel pick a free one; getsockname then tells which.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::testing
