// The error-report client: DSN, rate limits, event size, and reports as the
// local receiver gets them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "memory_writer.h"
#include "support/sentry_receiver.h"
#include "utils/logger/sentry/client.h"
#include "utils/logger/sentry/dsn.h"
#include "utils/logger/sentry/event.h"
#include "utils/logger/sentry/rate_limits.h"
#include "utils/logger/sentry/repeat_filter.h"
#include "utils/logger/sentry/sentry_hook.h"

namespace velmora::logger::sentry {
namespace {

using namespace std::chrono_literals;
using velmora::testing::envelopeEvent;
using velmora::testing::SentryReceiver;

const Clock::time_point kNow = Clock::from_time_t(1772370309);  // Sun, 01 Mar 2026 13:05:09 GMT

TEST(Dsn, GivesTheEnvelopeEndpointAndAuthHeader) {
  struct Case {
    const char* dsn;
    const char* url;
    const char* auth;
  };
  const Case cases[] = {
      {"https://pub@o1.ingest.sentry.io/123", "https://o1.ingest.sentry.io/api/123/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
      {"http://pub:sec@127.0.0.1:9000/prefix/sub/42", "http://127.0.0.1:9000/prefix/sub/api/42/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub, sentry_secret=sec"},
      {"https://pub@[::1]:8443/7/", "https://[::1]:8443/api/7/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
      {"HTTPS://pub@host/1?x=y", "https://host/api/1/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = parseDsn(c.dsn);
    ASSERT_TRUE(dsn) << dsn.error().message();
    EXPECT_EQ(dsn->envelopeUrl(), c.url);
    EXPECT_EQ(dsn->authHeader("c/1"), c.auth);
  }
}

TEST(Dsn, RejectsInvalidAddressesWithoutRepeatingTheKey) {
  struct Case {
    const char* dsn;
    const char* error;
  };
  const Case cases[] = {
      {"SECRETKEY@host/1", "invalid DSN: missing scheme"},
      {"not a dsn", "invalid DSN: missing scheme"},
      {"ftp://SECRETKEY@host/1", "invalid DSN: scheme must be http or https"},
      {"https://host/1", "invalid DSN: missing public key"},
      {"https://:SECRETKEY@host/1", "invalid DSN: missing public key"},
      {"https://SECRETKEY@/1", "invalid DSN: missing host"},
      {"https://SECRETKEY@host:99999/1", "invalid DSN: invalid port"},
      {"https://SECRETKEY@host:abc/1", "invalid DSN: invalid port"},
      {"https://SECRETKEY@host:/1", "invalid DSN: invalid port"},
      {"https://SECRETKEY@host", "invalid DSN: missing project id"},
      {"https://SECRETKEY@host/", "invalid DSN: missing project id"},
      {"https://SECRETKEY@[::1/1", "invalid DSN: unclosed IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = parseDsn(c.dsn);
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().message(), c.error);
  }
}

TEST(RateLimits, FollowTheHeadersOfTheAnswer) {
  struct Case {
    const char* name;
    long status;
    std::optional<std::string_view> limits;
    std::optional<std::string_view> retryAfter;
    std::chrono::seconds limitedUntil;  // 0: not limited at all
  };
  const Case cases[] = {
      {"429 with seconds", 429, std::nullopt, "60", 60s},
      {"429 with fractional seconds", 429, std::nullopt, "2.5", 3s},
      {"429 without Retry-After", 429, std::nullopt, std::nullopt, 60s},
      {"429 with unreadable Retry-After", 429, std::nullopt, "soon", 60s},
      {"429 with an HTTP date", 429, std::nullopt, "Sun, 01 Mar 2026 13:07:09 GMT", 120s},
      {"Retry-After only counts on 429", 500, std::nullopt, "60", 0s},
      {"header on success, error category", 200, "60:error:organization", std::nullopt, 60s},
      {"no category means all", 200, "45::organization:quota", std::nullopt, 45s},
      {"other categories only", 200, "60:transaction;session:project", std::nullopt, 0s},
      {"longest of several groups", 200, "30:error:org, 90:default;error:org", std::nullopt, 90s},
      {"header wins over Retry-After", 429, "10:error:key", "60", 10s},
      {"unreadable group ignored", 200, "x:error:org", std::nullopt, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimits limits;
    limits.update(c.status, c.limits, c.retryAfter, kNow);
    if (c.limitedUntil.count() == 0) {
      EXPECT_FALSE(limits.limited("error", kNow));
      continue;
    }
    EXPECT_TRUE(limits.limited("error", kNow + c.limitedUntil - 1s));
    EXPECT_FALSE(limits.limited("error", kNow + c.limitedUntil));
  }
}

TEST(Event, AnOversizedMessageIsCutToFitTheEventLimit) {
  Event event;
  event.eventId = std::string(32, 'a');
  event.time = kNow;
  event.level = "error";
  std::string big;
  while (big.size() < 2 * kMaxEventBytes) big += "✓\"\n";  // escapes make it grow
  event.message = big;
  std::string json = eventJson(event);
  EXPECT_LE(json.size(), kMaxEventBytes);
  auto parsed = nlohmann::json::parse(json, nullptr, false);  // also fails on a split character
  ASSERT_FALSE(parsed.is_discarded());
  std::string message = parsed["message"];
  EXPECT_TRUE(message.ends_with("…"));
  EXPECT_GT(json.size(), kMaxEventBytes - 8);  // cut no more than needed
  EXPECT_EQ(big.compare(0, message.size() - 3, message, 0, message.size() - 3), 0);
}

TEST(Event, EnvelopeHoldsHeaderItemHeaderAndEvent) {
  Event event;
  event.eventId = "0123456789abcdef0123456789abcdef";
  event.time = kNow + 5ms;
  event.level = "warning";
  event.message = "Not all publishingStatus bindings found";
  std::string body = envelope(event, kNow + 1s);
  std::istringstream in(body);
  std::string header, item, payload, rest;
  std::getline(in, header);
  std::getline(in, item);
  std::getline(in, payload);
  EXPECT_FALSE(std::getline(in, rest));
  auto h = nlohmann::json::parse(header);
  EXPECT_EQ(h["event_id"], event.eventId);
  EXPECT_EQ(h["sent_at"], "2026-03-01T13:05:10.000Z");
  auto i = nlohmann::json::parse(item);
  EXPECT_EQ(i["type"], "event");
  EXPECT_EQ(i["length"], payload.size());
  auto e = nlohmann::json::parse(payload);
  EXPECT_EQ(e["timestamp"], "2026-03-01T13:05:09.005Z");
  EXPECT_EQ(e["message"], event.message);
}

ClientOptions optionsFor(const std::string& dsn) {
  ClientOptions o;
  o.dsn = dsn;
  o.serverName = "tavix-feeding-logger-service";
  o.release = "1.0.0";
  o.environment = "production";
  o.tags = {{"organisation", "acme"}, {"site", "north"}};
  return o;
}

TEST(SentryClient, ReportsArriveAtTheReceiverWithLevelMessageTagsAndAuth) {
  SentryReceiver receiver;
  auto client = Client::create(optionsFor(receiver.dsn("testpublickey", "42")));
  ASSERT_TRUE(client) << client.error().message();
  const std::pair<Level, const char*> entries[] = {
      {Level::Warning, "warning"}, {Level::Error, "error"}, {Level::Fatal, "fatal"}, {Level::Panic, "fatal"}};
  for (const auto& [level, name] : entries) {
    client.value()->capture(level, std::string("✗ report at ") + name, kNow);
  }
  ASSERT_TRUE(client.value()->flush(60s));
  ASSERT_TRUE(receiver.waitForRequests(4, 30s));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_EQ(r.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(r.headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=velmora.sentry/1.0.0, sentry_key=testpublickey");
    auto event = envelopeEvent(r.body);
    ASSERT_FALSE(event.is_discarded()) << r.body;
    EXPECT_EQ(event["level"], entries[i].second);
    EXPECT_EQ(event["message"], std::string("✗ report at ") + entries[i].second);
    EXPECT_EQ(event["timestamp"], "2026-03-01T13:05:09.000Z");
    EXPECT_EQ(event["server_name"], "tavix-feeding-logger-service");
    EXPECT_EQ(event["release"], "1.0.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["tags"], (nlohmann::json{{"organisation", "acme"}, {"site", "north"}}));
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  }
  EXPECT_NE(envelopeEvent(requests[0].body)["event_id"], envelopeEvent(requests[1].body)["event_id"]);
  EXPECT_EQ(client.value()->stats().sent, 4u);
}

TEST(SentryClient, DropsReportsWhileTheServiceSaysToBackOff) {
  struct Case {
    const char* name;
    const char* firstAnswer;
    bool secondDropped;
  };
  const Case cases[] = {
      {"429 with Retry-After", R"([{"status": 429, "headers": {"Retry-After": "60"}}])", true},
      {"rate-limit header on success",
       R"([{"status": 200, "headers": {"X-Sentry-Rate-Limits": "60:error:organization"}}])", true},
      {"limit for another category", R"([{"status": 200, "headers": {"X-Sentry-Rate-Limits": "60:transaction:key"}}])",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SentryReceiver receiver(c.firstAnswer);
    std::atomic<Clock::duration> now{kNow.time_since_epoch()};
    auto client = Client::create(optionsFor(receiver.dsn()), nullptr, [&] { return Clock::time_point(now.load()); });
    ASSERT_TRUE(client);
    Client& sentry = *client.value();
    sentry.capture(Level::Error, "first", kNow);
    ASSERT_TRUE(sentry.flush(60s));
    sentry.capture(Level::Error, "second", kNow);
    ASSERT_TRUE(sentry.flush(60s));
    EXPECT_EQ(sentry.stats().dropped, c.secondDropped ? 1u : 0u);

    now = (kNow + 61s).time_since_epoch();  // the limit has passed
    sentry.capture(Level::Error, "third", kNow);
    ASSERT_TRUE(sentry.flush(60s));
    std::vector<std::string> arrived;
    for (const auto& r : receiver.requests()) arrived.push_back(envelopeEvent(r.body)["message"]);
    std::vector<std::string> expected{"first", "second", "third"};
    if (c.secondDropped) expected = {"first", "third"};
    EXPECT_EQ(arrived, expected);
  }
}

// A transport that holds every request until released.
class GateTransport : public HttpTransport {
 public:
  Result<HttpResponse> post(const std::string&, const std::vector<std::string>&, const std::string&,
                            std::chrono::seconds) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return HttpResponse{200, {}};
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return entered_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(SentryClient, QueuesAtMostThirtyAndNeverWaitsForTheNetwork) {
  auto gate = std::make_shared<GateTransport>();
  auto client = Client::create(optionsFor("http://k@127.0.0.1:9/1"), gate);
  ASSERT_TRUE(client);
  Client& sentry = *client.value();
  sentry.capture(Level::Error, "in flight", kNow);
  ASSERT_TRUE(gate->waitEntered(1));
  // The request hangs; capturing still returns at once.
  // Distinct texts (texts that differ only in numbers count as repeats).
  for (int i = 0; i < 40; ++i) sentry.capture(Level::Warning, "queued " + std::string(i + 1, 'x'), kNow);
  EXPECT_EQ(sentry.stats().dropped, 10u);
  EXPECT_FALSE(sentry.flush(10ms));
  gate->release();
  ASSERT_TRUE(sentry.flush(60s));
  EXPECT_EQ(gate->entered(), 31);
  EXPECT_EQ(sentry.stats().sent, 31u);
}

TEST(SentryClient, WithoutADsnNothingIsSent) {
  auto gate = std::make_shared<GateTransport>();
  gate->release();
  auto client = Client::create(optionsFor(""), gate);
  ASSERT_TRUE(client);
  client.value()->capture(Level::Error, "nowhere to go", kNow);
  ASSERT_TRUE(client.value()->flush(10s));
  EXPECT_EQ(gate->entered(), 0);
  EXPECT_EQ(client.value()->stats().dropped, 1u);
}

TEST(SentryClient, AnUnreachableServiceCountsAsFailedAndSendingGoesOn) {
  // A loopback port nobody listens on.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(s);

  auto client = Client::create(optionsFor("http://k@127.0.0.1:" + std::to_string(port) + "/1"));
  ASSERT_TRUE(client);
  client.value()->capture(Level::Error, "a", kNow);
  client.value()->capture(Level::Error, "b", kNow);
  ASSERT_TRUE(client.value()->flush(60s));
  EXPECT_EQ(client.value()->stats().failed, 2u);
}

TEST(RepeatKey, SetsAsideOnlyTheNumbersThatChangeFromCycleToCycle) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Controlsystem did not respond in time, Status: 5", "Controlsystem did not respond in time, Status: 12", true},
      {"read timed out after 10.25 s (request 17)", "read timed out after 9.5 s (request 18)", true},
      {"at 2026-03-01T14:05:09+01:00", "at 2026-03-01T15:59:10+01:00", true},
      {"broker 127.0.0.1:1883 away", "broker 10.0.0.2:1884 away", true},
      {"node ID ns=3;i=1001 could not be read", "node ID ns=3;i=1002 could not be read", false},
      {"node ID ns=3;i=1001 could not be read", "node ID ns=4;i=1001 could not be read", false},
      {"system Korlan1 failed", "system Korlan2 failed", false},
      {"error publishing to topic velmora/1", "error publishing to topic velmora/2", false},
      {"key pump_1", "key pump_2", false},
      {"StatusBadNodeIDUnknown (0x80340000)", "StatusBadNodeIDUnknown (0x80350000)", false},
      {"Error decoding JSON: a", "Error decoding JSON: b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(repeatKey(c.a) == repeatKey(c.b), c.same);
  }
  // Long texts are keyed by their start and the whole: a difference at the end still counts.
  std::string longText(10000, 'x');
  EXPECT_NE(repeatKey(longText + "a"), repeatKey(longText + "b"));
  EXPECT_LT(repeatKey(longText).size(), 4200u);
}

// The reports as the receiver got them: message and suppressed_repeats tag ("" without).
std::vector<std::pair<std::string, std::string>> arrivals(const SentryReceiver& receiver) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : receiver.requests()) {
    auto event = envelopeEvent(r.body);
    out.emplace_back(event["message"], event["tags"].value("suppressed_repeats", ""));
  }
  return out;
}

TEST(SentryClient, ARepeatWithinAMinuteIsHeldBackAndCountedInTheNextReportOfItsText) {
  SentryReceiver receiver;
  std::atomic<Clock::duration> now{kNow.time_since_epoch()};
  auto client = Client::create(optionsFor(receiver.dsn()), nullptr, [&] { return Clock::time_point(now.load()); });
  ASSERT_TRUE(client);
  Client& sentry = *client.value();
  const std::string unreadable = "node ID ns=3;s=Pump could not be read: StatusBadNodeIDUnknown (0x80340000)";
  auto at = [&](std::chrono::seconds offset) { now = (kNow + offset).time_since_epoch(); };

  // One node that fails every second for a minute, a status answer that changes, and the
  // same text at another level.
  for (int second = 0; second < 60; ++second) {
    at(std::chrono::seconds(second));
    sentry.capture(Level::Error, unreadable, Clock::time_point(now.load()));
    sentry.capture(Level::Warning, "Controlsystem did not respond in time, Status: " + std::to_string(second % 20),
                   Clock::time_point(now.load()));
  }
  sentry.capture(Level::Warning, unreadable, Clock::time_point(now.load()));
  ASSERT_TRUE(sentry.flush(60s));
  using Arrivals = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(arrivals(receiver),
            (Arrivals{{unreadable, ""}, {"Controlsystem did not respond in time, Status: 0", ""}, {unreadable, ""}}));
  EXPECT_EQ(sentry.stats().heldBack, 118u);

  // A minute after the first report its next one goes, with the count; the minute starts again.
  at(60s);
  sentry.capture(Level::Error, unreadable, kNow + 60s);
  at(61s);
  sentry.capture(Level::Error, unreadable, kNow + 61s);
  sentry.capture(Level::Warning, "Controlsystem did not respond in time, Status: 3", kNow + 61s);
  ASSERT_TRUE(sentry.flush(60s));
  auto got = arrivals(receiver);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3], std::make_pair(unreadable, std::string("59")));
  EXPECT_EQ(got[4], std::make_pair(std::string("Controlsystem did not respond in time, Status: 3"), std::string("59")));
  EXPECT_EQ(sentry.stats().sent, 5u);
}

TEST(SentryClient, OneNoisyErrorLeavesRoomForTheOthersAndTheLogKeepsEveryLine) {
  SentryReceiver receiver;
  auto client = Client::create(optionsFor(receiver.dsn()));
  ASSERT_TRUE(client);
  Logger logger;
  auto lines = std::make_shared<testing::MemoryWriter>();
  logger.setOutput(lines);
  logger.addHook(std::make_shared<SentryHook>(client.value()));

  // A group with one unreadable node: one error per read, far more than the queue holds.
  for (int i = 0; i < 100; ++i) {
    logger.errorf("node ID %s could not be read: %s", "ns=3;s=Pump", "StatusBadNodeIDUnknown (0x80340000)");
  }
  logger.errorf("Error publishing to topic %s: %s", "velmora/weights", "not connected");
  ASSERT_TRUE(client.value()->flush(60s));

  EXPECT_EQ(arrivals(receiver), (std::vector<std::pair<std::string, std::string>>{
                                    {"node ID ns=3;s=Pump could not be read: StatusBadNodeIDUnknown (0x80340000)", ""},
                                    {"Error publishing to topic velmora/weights: not connected", ""}}));
  const std::string text = lines->text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
}

}  // namespace
}  // namespace velmora::logger::sentry
