// The rotating log file: when it rotates, what the backups are called, how
// they are pruned and compressed, and how it recovers from failures.
#include "utils/logger/rotating_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "utils/logger/backup_cleanup.h"

namespace velmora::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string gunzip(const fs::path& p) {
  gzFile gz = ::gzopen(p.c_str(), "rb");
  if (!gz) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::gzclose(gz);
  return out;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-logfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    oldUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask_);
    fs::remove_all(dir_);
  }

  std::unique_ptr<RotatingFile> open(uint64_t maxSize, bool compress = true, fs::path file = {}) {
    RotatingFileOptions o;
    o.filename = file.empty() ? logFile() : file;
    o.maxSize = maxSize;
    o.backups.compress = compress;
    o.now = [this] { return Clock::time_point(now_.load()); };
    return std::make_unique<RotatingFile>(std::move(o));
  }
  fs::path logFile() const { return dir_ / "tavix-feeding-logger.log"; }
  // The backup name for the clock's time, as the rotation makes it.
  std::string backupAt(Clock::time_point t, const char* suffix = "") const {
    return "tavix-feeding-logger-" + formatBackupTime(toLocalTime(t)) + ".log" + suffix;
  }
  void setNow(Clock::time_point t) { now_ = t.time_since_epoch(); }
  Clock::time_point now() const { return Clock::time_point(now_.load()); }

  fs::path dir_;
  mode_t oldUmask_ = 022;
  std::atomic<Clock::duration> now_{(Clock::from_time_t(1772370309) + 123ms).time_since_epoch()};
};

TEST_F(RotatingFileTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  auto file = open(20);
  ASSERT_FALSE(file->write("0123456789\n"));  // 11 bytes
  ASSERT_FALSE(file->write("abcdefghij\n"));  // 22 > 20: rotate first
  ASSERT_FALSE(file->write("ABCDEFGH\n"));    // 11 + 9 = 20: fits exactly
  ASSERT_TRUE(file->waitForCleanup(30s));
  EXPECT_EQ(readFile(logFile()), "abcdefghij\nABCDEFGH\n");
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"tavix-feeding-logger.log", backupAt(now(), ".gz")}));
  EXPECT_EQ(gunzip(dir_ / backupAt(now(), ".gz")), "0123456789\n");
}

TEST_F(RotatingFileTest, AnExistingFileIsAppendedToOnlyWhenTheFirstWriteFits) {
  struct Case {
    size_t existing;
    std::string line;
    bool rotated;
  };
  const Case cases[] = {{20, "x", true}, {19, "x", false}, {15, "abcdef", true}, {0, std::string(20, 'y'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string old(c.existing, 'o');
    writeFile(logFile(), old);
    {
      auto file = open(20, false);
      ASSERT_FALSE(file->write(c.line));
    }
    EXPECT_EQ(readFile(logFile()), c.rotated ? c.line : old + c.line);
    EXPECT_EQ(fs::exists(dir_ / backupAt(now())), c.rotated);
    if (c.rotated) {
      EXPECT_EQ(readFile(dir_ / backupAt(now())), old);
    }
  }
}

TEST_F(RotatingFileTest, ALineLongerThanTheLimitIsRefused) {
  auto file = open(20);
  auto err = file->write(std::string(21, 'x'));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "write length 21 exceeds maximum file size 20");
  EXPECT_FALSE(fs::exists(logFile()));
  EXPECT_FALSE(file->write("short\n"));
  EXPECT_EQ(readFile(logFile()), "short\n");
}

TEST_F(RotatingFileTest, CreatesDirectoriesAndFilesWithTheirModesAndKeepsTheModeOnRotation) {
  fs::path nested = dir_ / "a" / "b" / "tavix-feeding-logger.log";
  auto file = open(10, false, nested);
  ASSERT_FALSE(file->write("12345\n"));
  EXPECT_EQ(modeOf(dir_ / "a"), 0744u);
  EXPECT_EQ(modeOf(dir_ / "a" / "b"), 0744u);
  EXPECT_EQ(modeOf(nested), 0644u);
  ::chmod(nested.c_str(), 0600);
  ASSERT_FALSE(file->write("67890\n"));  // rotates
  EXPECT_EQ(modeOf(nested), 0600u);
  EXPECT_EQ(readFile(nested), "67890\n");
}

TEST_F(RotatingFileTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  auto file = open(10, false);  // the clock stands still
  for (const char* line : {"first....\n", "second...\n", "third....\n"}) ASSERT_FALSE(file->write(line));
  std::set<std::string> contents;
  for (const auto& name : namesIn(dir_)) contents.insert(readFile(dir_ / name));
  EXPECT_EQ(contents, (std::set<std::string>{"first....\n", "second...\n", "third....\n"}));
  EXPECT_EQ(namesIn(dir_).size(), 3u);
}

TEST_F(RotatingFileTest, AFailedOpenIsRetriedByTheNextWrite) {
  fs::path blocker = dir_ / "log";
  writeFile(blocker, "a file where the directory should be");
  auto file = open(100, false, blocker / "tavix-feeding-logger.log");
  auto err = file->write("lost\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "error getting log file info: stat " + (blocker / "tavix-feeding-logger.log").string() +
                               ": not a directory");
  fs::remove(blocker);
  EXPECT_FALSE(file->write("kept\n"));
  EXPECT_EQ(readFile(blocker / "tavix-feeding-logger.log"), "kept\n");
}

TEST_F(RotatingFileTest, ElevenBackupsBecomeTheTenNewestCompressedAfterTheNextRotation) {
  std::vector<std::string> older;  // newest first
  for (int h = 1; h <= 11; ++h) {
    Clock::time_point t = now() - std::chrono::hours(h);
    older.push_back(backupAt(t));
    // Some are compressed already, as an earlier clean-up left them.
    if (h % 2 == 0) {
      gzFile gz = ::gzopen((dir_ / backupAt(t, ".gz")).c_str(), "wb");
      ::gzputs(gz, "old");
      ::gzclose(gz);
    } else {
      writeFile(dir_ / backupAt(t), "backup " + std::to_string(h));
    }
  }
  writeFile(dir_ / "unrelated.log", "u");
  writeFile(dir_ / "tavix-feeding-logger-notatime.log", "n");
  writeFile(logFile(), "current\n");

  auto file = open(10);
  ASSERT_FALSE(file->write("rotate me\n"));  // 8 + 10 > 10
  ASSERT_TRUE(file->waitForCleanup(30s));

  std::set<std::string> expected{"tavix-feeding-logger.log", "unrelated.log", "tavix-feeding-logger-notatime.log",
                                 backupAt(now(), ".gz")};
  for (int i = 0; i < 9; ++i) expected.insert(older[static_cast<size_t>(i)] + ".gz");
  EXPECT_EQ(namesIn(dir_), expected);
  EXPECT_EQ(gunzip(dir_ / backupAt(now(), ".gz")), "current\n");
  EXPECT_EQ(gunzip(dir_ / (older[0] + ".gz")), "backup 1");
  EXPECT_EQ(readFile(logFile()), "rotate me\n");
}

TEST_F(RotatingFileTest, CleanupDeletesBackupsOlderThanThirtyDaysAndCountsBothFormsOnce) {
  const Clock::time_point t = now();
  writeFile(dir_ / backupAt(t - 29 * 24h), "young");
  writeFile(dir_ / backupAt(t - 31 * 24h), "old");
  writeFile(dir_ / backupAt(t - 40 * 24h, ".gz"), "old and packed");
  // A compression cut short: the original and a partial .gz of the same backup.
  writeFile(dir_ / backupAt(t - 1h), "whole");
  writeFile(dir_ / backupAt(t - 1h, ".gz"), "partial");
  writeFile(dir_ / backupAt(t - 2h), "third");

  BackupPolicy policy;
  policy.maxBackups = 3;
  EXPECT_FALSE(cleanupBackups(logFile(), policy, t));
  EXPECT_EQ(namesIn(dir_),
            (std::set<std::string>{backupAt(t - 1h, ".gz"), backupAt(t - 2h, ".gz"), backupAt(t - 29 * 24h, ".gz")}));
  EXPECT_EQ(gunzip(dir_ / backupAt(t - 1h, ".gz")), "whole");
  EXPECT_EQ(gunzip(dir_ / backupAt(t - 29 * 24h, ".gz")), "young");
}

TEST_F(RotatingFileTest, CompressionKeepsTheBackupsMode) {
  writeFile(dir_ / backupAt(now() - 1h), "data");
  ::chmod((dir_ / backupAt(now() - 1h)).c_str(), 0640);
  EXPECT_FALSE(cleanupBackups(logFile(), BackupPolicy{}, now()));
  EXPECT_EQ(modeOf(dir_ / backupAt(now() - 1h, ".gz")), 0640u);
}

}  // namespace
}  // namespace velmora::logger
