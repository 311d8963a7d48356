// The one whole-file reader: regular files only, at most 16 MiB, and it never
// blocks on a pipe.
#include "utils/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads `path` on another thread; a read that hangs (on a pipe) fails the
  // test and is released by opening the pipe's other end.
  Result<std::string> readWithin(const std::string& path, bool* opened, std::chrono::seconds limit = 5s) {
    auto reading = std::async(std::launch::async, [&] { return readRegularFile(path, opened); });
    if (reading.wait_for(limit) == std::future_status::timeout) {
      ADD_FAILURE() << "reading " << path << " did not return";
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    return reading.get();
  }

  fs::path dir_;
};

TEST_F(ReadRegularFileTest, ReadsRegularFilesAlsoThroughLinks) {
  std::ofstream(dir_ / "real.yaml") << "a: 1\n";
  fs::create_symlink(dir_ / "real.yaml", dir_ / "link.yaml");
  for (const char* name : {"real.yaml", "link.yaml"}) {
    bool opened = false;
    auto text = readRegularFile((dir_ / name).string(), &opened);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "a: 1\n");
    EXPECT_TRUE(opened);
  }
}

TEST_F(ReadRegularFileTest, RefusesWhatIsNotARegularFileOrTooLarge) {
  const std::string path = (dir_ / "settings.yaml").string();
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // "PATH" stands for the path
    bool opened;
  };
  const std::vector<Case> cases = {
      {"one byte over 16 MiB",
       [&] {
         std::ofstream{path};
         fs::resize_file(path, kMaxReadFileBytes + 1);
       },
       "open PATH: 16777217 bytes, more than the 16777216 bytes allowed", false},
      {"a named pipe nobody writes to", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "open PATH: not a regular file but a named pipe", false},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); },
       "open PATH: not a regular file but a character device", false},
      {"a directory", [&] { fs::create_directory(path); }, "read PATH: Is a directory", true},
      {"missing", [] {}, "open PATH: No such file or directory", false},
      {"a link to itself", [&] { fs::create_symlink(path, path); }, "open PATH: Too many levels of symbolic links",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    c.make();
    bool opened = !c.opened;
    auto text = readWithin(path, &opened);
    ASSERT_FALSE(text);
    std::string expected = c.error;
    expected.replace(expected.find("PATH"), 4, path);
    EXPECT_EQ(text.error().message(), expected);
    EXPECT_EQ(opened, c.opened);
  }
}

TEST_F(ReadRegularFileTest, ReadsAFileOfExactlyTheBound) {
  const std::string path = (dir_ / "big.yaml").string();
  std::ofstream{path};
  fs::resize_file(path, 4096);
  auto text = readRegularFile(path, nullptr, 4096);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->size(), 4096u);
  EXPECT_FALSE(readRegularFile(path, nullptr, 4095));
}

// /proc files report a size of 0 and are still read whole (the metrics
// endpoint reads /proc/self at every scrape).
TEST_F(ReadRegularFileTest, ReadsProcFilesThatReportNoSize) {
  auto text = readRegularFile("/proc/self/status");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("VmRSS:"), std::string::npos) << *text;
}

// Read in pieces, a file gives its text however large, and again from its
// start; a fault while reading ends the text and is kept.
TEST_F(ReadRegularFileTest, ABufferReadsInPiecesAndKeepsAReadFault) {
  const std::string path = (dir_ / "big.yaml").string();
  std::string text;
  for (int i = 0; text.size() < 200 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
  std::ofstream(path) << text;
  auto buffer = RegularFileBuffer::open(path);
  ASSERT_TRUE(buffer) << buffer.error().message();
  std::istream in(buffer->get());
  const std::string first(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(first, text);
  in.clear();
  ASSERT_TRUE(in.seekg(0));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_FALSE((*buffer)->error());

  struct Case {
    const char* path;
    size_t maxBytes;
    std::string error;
  };
  const Case faults[] = {
      // Reports no size, and cannot be read where nothing is mapped.
      {"/proc/self/mem", kMaxReadFileBytes, "read /proc/self/mem: Input/output error"},
      // Reports no size, and has more than the bound.
      {"/proc/self/status", 64, "read /proc/self/status: more than the 64 bytes allowed"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.path);
    auto faulty = RegularFileBuffer::open(c.path, nullptr, c.maxBytes);
    ASSERT_TRUE(faulty) << faulty.error().message();
    std::istream from(faulty->get());
    const std::string read(std::istreambuf_iterator<char>(from), {});
    EXPECT_LE(read.size(), c.maxBytes);
    EXPECT_EQ((*faulty)->error().message(), c.error);
  }
}

}  // namespace
}  // namespace velmora
