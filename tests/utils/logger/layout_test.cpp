// The line layouts: value quoting, time forms, key=value and coloured lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "utils/logger/formatter.h"
#include "utils/logger/quoting.h"
#include "utils/logger/time_format.h"

namespace velmora::logger {
namespace {

using namespace std::chrono_literals;

TEST(LayoutValue, QuotesExactlyWhatTheLayoutRequires) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The rows with an explicit length of 3 hold control bytes; without it "a\0b" would end at the
  // NUL and test only "a".
  const Case cases[] = {
      {"empty stays bare", "", ""},
      {"word", "Starting", "Starting"},
      {"all bare punctuation", "a-b.c_d/e@f^g+h09", "a-b.c_d/e@f^g+h09"},
      {"blank", "two words", R"("two words")"},
      {"equals sign", "a=b", R"("a=b")"},
      {"colon and comma", "opc.tcp://h:4840,x", R"("opc.tcp://h:4840,x")"},
      {"double quote", R"(say "hi")", R"("say \"hi\"")"},
      {"backslash", R"(C:\dir)", R"("C:\\dir")"},
      {"trailing line feed", "done\n", R"("done\n")"},
      {"tab and carriage return", "a\tb\r", R"("a\tb\r")"},
      {"bell and form feed", "\a\f\v\b", R"("\a\f\v\b")"},
      {"other control byte", std::string("x\x01y", 3), R"("x\x01y")"},
      {"NUL", std::string("a\0b", 3), R"("a\x00b")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"check marks kept", "✓ Found ✗", "\"✓ Found ✗\""},
      {"lone non-ASCII letter", "ü", "\"ü\""},
      {"emoji kept", "🐟", "\"🐟\""},
      {"invalid UTF-8 byte", "a\xff", R"("a\xff")"},
      {"truncated sequence", "\xe2\x9c", R"("\xe2\x9c")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"no-break space", "a\xc2\xa0z", R"("a\u00a0z")"},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"private use plane", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layoutValue(c.in), c.out);
  }
}

TEST(TimeForms, FormatTheBrokenDownTime) {
  struct Case {
    const char* name;
    // Filled in by hand, so no time zone setting plays a part. After the milliseconds come the
    // weekday, with 0 for Sunday, and the offset in seconds east of UTC: -(3 * 3600 + 1800) prints
    // as -03:30.
    CivilTime t;
    // An offset of zero is written as "Z" here, but as "+0000" in the RFC 1123 form.
    const char* rfc3339;
    const char* rfc1123z;
    const char* stdlog;
    // Has dashes in place of the colons, no offset, and milliseconds padded to three digits, so 7
    // becomes ".007".
    const char* backup;
  };
  const Case cases[] = {
      {"east of UTC",
       {2026, 3, 1, 14, 5, 9, 123, 0, 3600},
       "2026-03-01T14:05:09+01:00",
       "Sun, 01 Mar 2026 14:05:09 +0100",
       "2026/03/01 14:05:09",
       "2026-03-01T14-05-09.123"},
      {"UTC",
       {2026, 12, 31, 23, 59, 59, 7, 4, 0},
       "2026-12-31T23:59:59Z",
       "Thu, 31 Dec 2026 23:59:59 +0000",
       "2026/12/31 23:59:59",
       "2026-12-31T23-59-59.007"},
      {"west with half hour",
       {2025, 1, 2, 3, 4, 5, 0, 4, -(3 * 3600 + 1800)},
       "2025-01-02T03:04:05-03:30",
       "Thu, 02 Jan 2025 03:04:05 -0330",
       "2025/01/02 03:04:05",
       "2025-01-02T03-04-05.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatRfc3339(c.t), c.rfc3339);
    EXPECT_EQ(formatRfc1123Z(c.t), c.rfc1123z);
    EXPECT_EQ(formatStdLogTime(c.t), c.stdlog);
    EXPECT_EQ(formatBackupTime(c.t), c.backup);
  }
}

// Runs with a fixed local zone (POSIX rule, no zone database needed).
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the setenv call below may invalidate the pointer from getenv.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  // TZ belongs to the whole process, so later tests would run in this zone if it were not put
  // back. The tzset call makes the C library take up the change.
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // 2026-03-01 13:05:09.123 UTC, 14:05:09 in Central Europe.
  static Clock::time_point moment() { return Clock::from_time_t(1772370309) + 123ms; }

 private:
  // Empty when TZ was not set at all, which is not the same as TZ set to an empty string.
  std::optional<std::string> saved_;
};

// The same entry goes through both formatters, which differ here only in the form of the time. The
// last check adds 120 days of 24 hours, which leads to 29 June, 13:05:09 UTC, and so to 15:05:09
// in summer time.
TEST_F(LocalZone, LinesAndBackupNamesUseLocalTime) {
  Entry entry{Level::Info, moment(), "Starting Velmora Feeding Interface"};
  EXPECT_EQ(fullTimestampFormatter()->format(entry),
            "time=\"Sun, 01 Mar 2026 14:05:09 +0100\" level=info msg=\"Starting Velmora Feeding Interface\"\n");
  EXPECT_EQ(defaultFormatter(false)->format(entry),
            "time=\"2026-03-01T14:05:09+01:00\" level=info msg=\"Starting Velmora Feeding Interface\"\n");
  EXPECT_EQ(formatBackupTime(toLocalTime(moment())), "2026-03-01T14-05-09.123");
  // The text carries no offset, so parsing has to read it as local time to get back to the same
  // instant, milliseconds included.
  EXPECT_EQ(parseBackupTime("2026-03-01T14-05-09.123"), moment());
  // Summer time shifts the offset.
  EXPECT_EQ(formatRfc3339(toLocalTime(moment() + std::chrono::hours(24 * 120))), "2026-06-29T15:05:09+02:00");
}

TEST(ParseBackupTime, RejectsAnythingButTheExactForm) {
  // Covers missing milliseconds, colons in the time, month 13, a letter among the digits, a
  // character in front and hour 24.
  for (const char* bad : {"", "2026-03-01T14-05-09", "2026-03-01T14:05:09.123", "2026-13-01T14-05-09.123",
                          "2026-03-01T14-05-09.12x", "x2026-03-01T14-05-09.123", "2026-03-01T24-05-09.123"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseBackupTime(bad).has_value());
  }
}

TEST(KeyValueLayout, WritesTimeLevelAndMessageFields) {
  // The time function ignores its argument and returns a fixed text, so the entries below can
  // carry Clock::now() and still give a known line.
  KeyValueFormatter f([](Clock::time_point) { return std::string("Sun, 01 Mar 2026 14:05:09 +0100"); });
  struct Case {
    Level level;
    std::string message;
    std::string line;
  };
  const std::string time = "time=\"Sun, 01 Mar 2026 14:05:09 +0100\" ";
  // An empty message drops the msg field altogether instead of writing msg="". A line feed at the
  // end of a message is kept as \n inside the quotes.
  const Case cases[] = {
      {Level::Info, "Starting", time + "level=info msg=Starting\n"},
      {Level::Warning, "✗ Failed to resolve path", time + "level=warning msg=\"✗ Failed to resolve path\"\n"},
      {Level::Error, "a\nb\n", time + "level=error msg=\"a\\nb\\n\"\n"},
      {Level::Debug, "", time + "level=debug\n"},
      {Level::Panic, "x", time + "level=panic msg=x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(f.format({c.level, Clock::now(), c.message}), c.line);
  }
}

TEST(ColoredLayout, ShowsShortLevelUptimeAndPaddedMessage) {
  // Uptime is the entry's time less this start, in whole seconds with at least four digits: 3700
  // ms shows as [0003], 12345 s as [12345].
  Clock::time_point start = Clock::from_time_t(1000);
  ColoredFormatter f(start);
  struct Case {
    Level level;
    Clock::duration since;
    std::string message;
    std::string line;
  };
  // Messages are padded to 44 characters, then a blank and a line feed follow. Four characters get
  // 40 blanks and one gets 43; "✓ ok" counts as four although it has six bytes, and 50 characters
  // get none. One trailing line feed is removed first, so "two\n\n" keeps one, which counts as a
  // character.
  const std::string pad40(40, ' ');
  const Case cases[] = {
      {Level::Info, 3700ms, "done", "\x1b[36mINFO\x1b[0m[0003] done" + pad40 + " \n"},
      {Level::Warning, 0ms, "warn\n", "\x1b[33mWARN\x1b[0m[0000] warn" + pad40 + " \n"},
      {Level::Error, 12345s, "✓ ok", "\x1b[31mERRO\x1b[0m[12345] ✓ ok" + pad40 + " \n"},
      {Level::Fatal, 1s, "f", "\x1b[31mFATA\x1b[0m[0001] f" + std::string(43, ' ') + " \n"},
      {Level::Panic, 1s, "p", "\x1b[31mPANI\x1b[0m[0001] p" + std::string(43, ' ') + " \n"},
      {Level::Debug, 1s, "d", "\x1b[37mDEBU\x1b[0m[0001] d" + std::string(43, ' ') + " \n"},
      {Level::Trace, 1s, "t", "\x1b[37mTRAC\x1b[0m[0001] t" + std::string(43, ' ') + " \n"},
      {Level::Info, 1s, "two\n\n", "\x1b[36mINFO\x1b[0m[0001] two\n" + pad40 + " \n"},
      {Level::Info, 1s, std::string(50, 'x'), "\x1b[36mINFO\x1b[0m[0001] " + std::string(50, 'x') + " \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(f.format({c.level, start + c.since, c.message}), c.line);
  }
}

}  // namespace
}  // namespace velmora::logger
