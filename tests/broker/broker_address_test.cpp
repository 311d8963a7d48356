// The broker address of the settings as host and port.
#include "broker/broker_address.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(BrokerAddress, HostAndPortOrAClearError) {
  struct Case {
    std::string text;
    bool tls;
    std::string host;  // empty: refused
    int port;
  };
  // Without a port, tls picks the default: 1883 when off, 8883 when on. An IPv6 host comes out
  // without its brackets and is refused when it has none, as in ::1:1883. Port 0 and 65536 lie
  // just outside the accepted range.
  const Case cases[] = {
      {"127.0.0.1:1883", false, "127.0.0.1", 1883},
      {"broker.example:8884", true, "broker.example", 8884},
      {"broker.example", false, "broker.example", 1883},
      {"broker.example", true, "broker.example", 8883},
      {"[::1]:1884", false, "::1", 1884},
      {"[fe80::1]", true, "fe80::1", 8883},
      {"", false, "", 0},
      {":1883", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:18x3", false, "", 0},
      {"::1:1883", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
  };
  for (const auto& c : cases) {
    // The rows share the checks below, so this names the failing one.
    SCOPED_TRACE(c.text);
    auto address = parseBrokerAddress(c.text, c.tls);
    if (c.host.empty()) {
      ASSERT_FALSE(address.ok());
      // The message must quote the whole input, and may say more around it.
      EXPECT_NE(address.error().message().find("invalid MQTT broker address \"" + c.text + "\""), std::string::npos)
          << address.error().message();
      continue;
    }
    // Ends the test on a failure, before address-> is used on a result without a value.
    ASSERT_TRUE(address.ok()) << address.error().message();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

}  // namespace
}  // namespace velmora
