// The leveled logger: level filter, hooks before the line and outside the
// lock, failure lines, whole lines under concurrency, fatal and panic exits.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "memory_writer.h"
#include "utils/logger/formatter.h"
#include "utils/logger/log.h"
#include "utils/logger/log_capture.h"

namespace velmora::logger {
namespace {

using namespace std::chrono_literals;
using testing::MemoryWriter;

// A logger with fixed time text, writing to memory.
struct TestLogger {
  Logger logger;
  std::shared_ptr<MemoryWriter> out = std::make_shared<MemoryWriter>();
  std::shared_ptr<MemoryWriter> errors = std::make_shared<MemoryWriter>();
  TestLogger() {
    logger.setOutput(out);
    logger.setErrorOutput(errors);
    logger.setFormatter(std::make_shared<KeyValueFormatter>([](Clock::time_point) { return std::string("T"); }));
  }
};

TEST(Logger, WritesOnlyEntriesAtOrAboveItsLevel) {
  TestLogger t;
  EXPECT_EQ(t.logger.level(), Level::Info);  // a fresh logger
  t.logger.debugf("hidden %d", 1);
  t.logger.tracef("hidden");
  t.logger.infof("shown %s", "info");
  t.logger.warnf("shown");
  t.logger.errorf("shown");
  EXPECT_EQ(t.out->text(),
            "time=T level=info msg=\"shown info\"\ntime=T level=warning msg=shown\ntime=T level=error msg=shown\n");

  t.logger.setLevel(Level::Debug);
  t.logger.debugf("now %s", "shown");
  t.logger.tracef("still hidden");
  EXPECT_EQ(t.out->text().substr(t.out->text().rfind("time=")), "time=T level=debug msg=\"now shown\"\n");
}

// Records, for each entry, how many bytes the output held when the hook ran.
struct OrderHook : Hook {
  std::shared_ptr<MemoryWriter> out;
  std::vector<std::pair<std::string, size_t>> seen;
  explicit OrderHook(std::shared_ptr<MemoryWriter> o) : out(std::move(o)) {}
  bool handles(Level level) const override { return level <= Level::Warning; }
  velmora::Error fire(const Entry& entry) override {
    seen.emplace_back(entry.message, out->text().size());
    return {};
  }
};

TEST(Logger, HooksRunForTheirLevelsBeforeTheLineIsWritten) {
  TestLogger t;
  auto hook = std::make_shared<OrderHook>(t.out);
  t.logger.addHook(hook);
  t.logger.infof("not for the hook");
  size_t before = t.out->text().size();
  t.logger.warnf("w");
  t.logger.errorf("e");
  t.logger.debugf("filtered out before any hook");
  ASSERT_EQ(hook->seen.size(), 2u);
  EXPECT_EQ(hook->seen[0], std::make_pair(std::string("w"), before));
  EXPECT_EQ(hook->seen[1].first, "e");
  EXPECT_GT(hook->seen[1].second, before);
}

TEST(Logger, RemovedHookNoLongerFires) {
  TestLogger t;
  LogCapture capture(t.logger);
  {
    LogCapture inner(t.logger);
    t.logger.warnf("both");
    EXPECT_EQ(inner.messages(Level::Warning), std::vector<std::string>{"both"});
  }
  t.logger.warnf("outer only");
  EXPECT_EQ(capture.count(Level::Warning), 2u);
  EXPECT_TRUE(capture.contains("outer only"));
}

// A hook that logs through the same logger: it would deadlock if hooks ran
// under the line lock.
struct ReentrantHook : Hook {
  Logger* logger;
  explicit ReentrantHook(Logger* l) : logger(l) {}
  bool handles(Level level) const override { return level == Level::Error; }
  velmora::Error fire(const Entry& entry) override {
    logger->infof("hook saw %s", entry.message.c_str());
    return {};
  }
};

TEST(Logger, HooksRunOutsideTheLineLock) {
  auto* t = new TestLogger();  // leaked on purpose if the call hangs
  t->logger.addHook(std::make_shared<ReentrantHook>(&t->logger));
  auto done = std::async(std::launch::async, [t] { t->logger.errorf("boom"); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "logging from a hook deadlocked";
  EXPECT_EQ(t->out->text(), "time=T level=info msg=\"hook saw boom\"\ntime=T level=error msg=boom\n");
  delete t;
}

struct FailingHook : Hook {
  bool handles(Level) const override { return true; }
  velmora::Error fire(const Entry&) override { return velmora::Error("hook broke"); }
};

TEST(Logger, FailuresAreReportedOnStandardErrorAndLoggingGoesOn) {
  TestLogger t;
  t.out->failNext(1);
  t.logger.infof("lost");
  t.logger.infof("next");
  EXPECT_EQ(t.errors->text(), "Failed to write to log, disk on fire\n");
  EXPECT_EQ(t.out->text(), "time=T level=info msg=next\n");

  t.logger.addHook(std::make_shared<FailingHook>());
  t.logger.warnf("still written");
  EXPECT_EQ(t.errors->text(), "Failed to write to log, disk on fire\nFailed to fire hook: hook broke\n");
  EXPECT_NE(t.out->text().find("msg=\"still written\""), std::string::npos);
}

// Writes each line in two pieces with a pause between them: lines of two
// threads inside write() at once would interleave.
class SlowWriter : public Writer {
 public:
  velmora::Error write(std::string_view data) override {
    size_t half = data.size() / 2;
    append(data.substr(0, half));
    std::this_thread::yield();
    append(data.substr(half));
    return {};
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void append(std::string_view s) {
    std::lock_guard lock(mutex_);
    text_ += s;
  }
  std::mutex mutex_;
  std::string text_;
};

TEST(Logger, LinesOfManyThreadsNeverInterleave) {
  Logger logger;
  auto out = std::make_shared<SlowWriter>();
  logger.setOutput(out);
  logger.setFormatter(std::make_shared<KeyValueFormatter>([](Clock::time_point) { return std::string("T"); }));
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&logger, i] {
      for (int n = 0; n < kLines; ++n) logger.infof("thread-%d-line-%d", i, n);
    });
  }
  for (auto& th : threads) th.join();
  std::string text = out->text();
  size_t lines = 0, pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    ASSERT_TRUE(line.starts_with("time=T level=info msg=thread-") && line.find("time=", 1) == std::string::npos)
        << line;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

TEST(LoggerDeathTest, FatalWritesTheLineThenExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        Logger logger;
        logger.setFormatter(defaultFormatter(false));
        logger.fatalf("cannot go on: %s", "reason");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"cannot go on: reason\"");
}

TEST(LoggerDeathTest, PanicWritesTheLineThenExitsWithStatusTwo) {
  EXPECT_EXIT(
      {
        Logger logger;
        logger.setFormatter(defaultFormatter(false));
        logger.panicf("broken %d", 7);
      },
      ::testing::ExitedWithCode(2), "level=panic msg=\"broken 7\"");
}

TEST(LoggerDeathTest, FatalReachesTheHookBeforeExiting) {
  EXPECT_EXIT(
      {
        Logger logger;
        logger.setFormatter(defaultFormatter(false));
        struct Echo : Hook {
          bool handles(Level) const override { return true; }
          velmora::Error fire(const Entry& e) override {
            std::fprintf(stderr, "hook got %s\n", e.message.c_str());
            return {};
          }
        };
        logger.addHook(std::make_shared<Echo>());
        logger.fatalf("last words");
      },
      ::testing::ExitedWithCode(1), "hook got last words\n.*level=fatal msg=\"last words\"");
}

}  // namespace
}  // namespace velmora::logger
