// The TCP connection's reads over a real loopback socket: the wait each
// read asks for (shorter after longer, as the receiving thread asks), the
// end of the stream, and shutdown() from another thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "transport/connection.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Buffer = std::vector<uint8_t>;

// A listening loopback socket that accepts one connection.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int accept() { return peer_ = ::accept(fd_, nullptr, nullptr); }
  void closePeer() {
    ::close(peer_);
    peer_ = -1;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

TEST(TcpConnectionTest, ReadsKeepToTheirWaitAndEndWithTheStreamOrAShutdown) {
  Listener listener;
  auto connection = connectTcp("127.0.0.1", listener.port(), 2s);
  ASSERT_TRUE(connection.ok()) << connection.error().message();
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  Buffer buffer(1024);

  // A short wait right after a long one ends with the short one's time-out,
  // not the long one's.
  auto idle = (*connection)->read(buffer, 300ms);
  ASSERT_FALSE(idle.ok());
  EXPECT_TRUE(isReadTimeout(idle.error()));
  const auto before = Clock::now();
  auto shortWait = (*connection)->read(buffer, 20ms);
  ASSERT_FALSE(shortWait.ok());
  EXPECT_TRUE(isReadTimeout(shortWait.error()));
  EXPECT_LT(Clock::now() - before, 250ms) << "the 300-ms wait was kept";

  // Bytes sent in several writes before the read come out of one read.
  const uint8_t parts[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  for (const auto& part : parts) ASSERT_EQ(::send(peer, part, sizeof part, 0), 4);
  size_t got = 0;
  while (got < 12) {  // loopback delivers them together, but TCP promises no more than a stream
    auto n = (*connection)->read(std::span<uint8_t>(buffer).subspan(got), 2s);
    ASSERT_TRUE(n.ok()) << n.error().message();
    got += *n;
  }
  EXPECT_EQ(Buffer(buffer.begin(), buffer.begin() + 12), (Buffer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // shutdown() from another thread ends a read that waits for long.
  auto waiting = std::async(std::launch::async, [&] { return (*connection)->read(buffer, 30s); });
  std::this_thread::sleep_for(50ms);
  (*connection)->shutdown();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the read was not woken";
  auto ended = waiting.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "EOF");

  // The peer closing ends the stream too.
  auto second = connectTcp("127.0.0.1", listener.port(), 2s);
  ASSERT_TRUE(second.ok());
  ASSERT_GE(listener.accept(), 0);
  listener.closePeer();
  auto eof = (*second)->read(buffer, 5s);
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().message(), "EOF");
}

}  // namespace
}  // namespace opcua
