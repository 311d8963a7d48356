// The one file writer: a new file gets the mode given to open(), an existing
// one keeps its permissions, the process's file-creation mask is never
// touched, and a failed write leaves the old file as it was.
#include "utils/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

TEST_F(FileWriteTest, ExactModeAppliesToNewAndExistingFilesWhateverTheMask) {
  const std::string key = (dir_ / "key.pem").string();
  ::umask(077);
  ASSERT_FALSE(replaceFile(key, "first\n", 0640, FileModeRule::Exact));
  EXPECT_EQ(mode(key), 0640u);  // not narrowed by the mask
  ::umask(027);
  fs::permissions(key, fs::perms(0644));  // widened by someone in between
  ASSERT_FALSE(replaceFile(key, "second\n", 0600, FileModeRule::Exact));
  EXPECT_EQ(read(key), "second\n");
  EXPECT_EQ(mode(key), 0600u);
  EXPECT_EQ(entries(), 1u);
}

// Renaming a regular file over a FIFO (or a device such as /dev/full) would
// put a file in its place; such a path is written in place instead.
TEST_F(FileWriteTest, AFifoIsWrittenInPlaceNotReplaced) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo);
    std::stringstream text;
    text << in.rdbuf();
    received = text.str();
  });
  auto failure = replaceFile(fifo, "through the pipe\n", 0666);
  if (!failure) {
    reader.join();
  } else {
    int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader finish
    if (unblock >= 0) ::close(unblock);
    reader.join();
  }
  EXPECT_FALSE(failure) << failure->message;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(received, "through the pipe\n");
  EXPECT_EQ(entries(), 1u);
}

// A read-only file in a directory we may write: renaming over it would
// succeed, opening it would not. It stays as it is. Run in a child that takes
// the identity of an unprivileged user, since root may write any file.
TEST_F(FileWriteTest, AFileWeMayNotWriteIsLeftAlone) {
  std::ofstream(file_) << "kept\n";
  fs::permissions(file_, fs::perms(0644));
  fs::permissions(dir_, fs::perms(0777));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto failure = replaceFile(file_, "replaced\n", 0666);
    ::_exit(!failure ? 1 : (failure->step == WriteFailure::Step::Open && failure->code == EACCES) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file was replaced, 2: another failure, 3: could not drop root";
  EXPECT_EQ(read(file_), "kept\n");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace velmora
