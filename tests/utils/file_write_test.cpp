// The one file writer: a new file gets the mode given to open(), an existing
// one keeps its permissions, the process's file-creation mask is never
// touched, and a failed write leaves the old file as it was.
#include "utils/file_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class FileWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-write-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "bindings.yaml").string();
    oldMask_ = ::umask(027);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(dir_);
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // The process's mask, read without changing it for longer than the call.
  static mode_t currentMask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
  std::string file_;
  mode_t oldMask_ = 0;
};

TEST_F(FileWriteTest, NewFilesTakeTheModeGivenToOpenAndTheMaskStays) {
  ASSERT_FALSE(replaceFile(file_, "a: 1\n", 0666));
  EXPECT_EQ(read(file_), "a: 1\n");
  EXPECT_EQ(mode(file_), 0640u);  // 0666 less the mask 027

  const std::string settings = (dir_ / "settings.yaml").string();
  ASSERT_FALSE(writeNewFile(settings, "b: 2\n", 0600));
  EXPECT_EQ(mode(settings), 0600u);
  EXPECT_EQ(currentMask(), 027u);

  // writeNewFile never touches an existing file.
  auto failure = writeNewFile(settings, "other\n", 0600);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, EEXIST);
  EXPECT_EQ(read(settings), "b: 2\n");
}

TEST_F(FileWriteTest, AReplacedFileKeepsItsPermissionsAndNoTemporaryFileStays) {
  std::ofstream(file_) << "old\n";
  fs::permissions(file_, fs::perms(0604));  // wider than the mask would allow
  ASSERT_FALSE(replaceFile(file_, "new\n", 0666));
  EXPECT_EQ(read(file_), "new\n");
  EXPECT_EQ(mode(file_), 0604u);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(currentMask(), 027u);
}

// A file-size limit makes the write of the temporary file fail (EFBIG).
TEST_F(FileWriteTest, AFailedWriteLeavesTheOldFileIntact) {
  const std::string old = "systemMapping: {}\n";
  std::ofstream(file_) << old;
  const std::string text(4096, 'x');

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failure = replaceFile(file_, text, 0666);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, WriteFailure::Step::Write);
  EXPECT_EQ(failure->code, EFBIG);
  EXPECT_EQ(failure->message, "write " + file_ + ": File too large");
  EXPECT_EQ(read(file_), old);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace velmora
