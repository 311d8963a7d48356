// The metrics_listen setting: what is accepted, and the error for the rest.
#include "metrics/listen_address.h"

#include <gtest/gtest.h>

namespace velmora::metrics {
namespace {

TEST(ListenAddress, ValidValuesGiveTheAddressToBind) {
  struct Case {
    const char* value;
    const char* bound;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", "127.0.0.1:9464"}, {"0.0.0.0:1", "0.0.0.0:1"},   {"192.0.2.7:65535", "192.0.2.7:65535"},
      {"localhost:9100", "127.0.0.1:9100"}, {"[::1]:9464", "[::1]:9464"}, {"[fe80::1:2]:80", "[fe80::1:2]:80"},
  };
  for (const auto& c : cases) {
    // Names the failing row. The ASSERT below ends the whole test, so the rows after a failing one
    // are not tried.
    SCOPED_TRACE(c.value);
    auto parsed = parseListenAddress(c.value);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->text(), c.bound);
  }
}

TEST(ListenAddress, InvalidValuesAreErrorsSayingWhatIsWrong) {
  struct Case {
    const char* value;
    const char* error;
  };
  // The rows imply a split at the last colon: "::1:9464" is reported with host "::1", not with a
  // bad port. Without any colon the error is the missing port, even when the text is a number, as
  // in "9464". Host names other than localhost are refused, and so is an IPv4 address in brackets.
  const Case cases[] = {
      {"9464",
       "no port: expected host:port with an IPv4 address, localhost or [IPv6 address] and a port from 1 to 65535"},
      {"127.0.0.1",
       "no port: expected host:port with an IPv4 address, localhost or [IPv6 address] and a port from 1 to 65535"},
      {"127.0.0.1:", "port \"\" is not a number from 1 to 65535"},
      {"127.0.0.1:0", "port \"0\" is not a number from 1 to 65535"},
      {"127.0.0.1:65536", "port \"65536\" is not a number from 1 to 65535"},
      {"127.0.0.1:-1", "port \"-1\" is not a number from 1 to 65535"},
      {"127.0.0.1:94x", "port \"94x\" is not a number from 1 to 65535"},
      {"127.0.0.1:9464s", "port \"9464s\" is not a number from 1 to 65535"},
      {":9464", "host \"\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
      {"gateway.local:9464", "host \"gateway.local\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
      {"127.0.0:9464", "host \"127.0.0\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
      {"256.0.0.1:9464", "host \"256.0.0.1\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
      {"::1:9464", "host \"::1\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
      {"[127.0.0.1]:9464", "host \"[127.0.0.1]\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
      {"[]:9464", "host \"[]\" is not an IPv4 address, localhost or a bracketed IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = parseListenAddress(c.value);
    // The parsed text is read only when the assertion fails, which is when a value is present.
    ASSERT_FALSE(parsed.ok()) << parsed->text();
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace velmora::metrics
