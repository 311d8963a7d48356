// What the watch of the settings file counts as a change.
#include "configs/config_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config_test_support.h"

namespace velmora::configs {
namespace {

using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(30);

class Watched : public ::testing::Test {
 protected:
  void start(const std::string& path) {
    auto started = ConfigWatch::start(path, [this](const std::string& changed) {
      std::lock_guard lock(mutex_);
      changes_.push_back(changed);
      cv_.notify_all();
    });
    ASSERT_TRUE(started.ok()) << started.error().message();
    watch_ = std::move(started.value());
  }

  // The next change, or "" when none came in time.
  std::string nextChange(std::chrono::milliseconds wait = kPatience) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, wait, [this] { return seen_ < changes_.size(); })) return "";
    return changes_[seen_++];
  }

  // Takes every change that comes within a short quiet time.
  void drain() {
    while (!nextChange(std::chrono::milliseconds(300)).empty()) {
    }
  }

  TempDir dir_;
  std::string file_ = dir_ / "velmora-interface-config.yaml";
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> changes_;
  size_t seen_ = 0;
  std::unique_ptr<ConfigWatch> watch_;
};

TEST_F(Watched, WritesAndReplacementsOfTheFileAreChanges) {
  writeFile(file_, "a: 1\n");
  start(file_);

  writeFile(file_, "a: 2\n");
  EXPECT_EQ(nextChange(), file_);
  drain();

  // An editor saving through a renamed temporary file.
  writeFile(dir_ / "tmp.swp", "a: 3\n");
  fs::rename(dir_ / "tmp.swp", file_);
  EXPECT_EQ(nextChange(), file_);
}

TEST_F(Watched, OtherFilesInTheDirectoryAreNoChanges) {
  writeFile(file_, "a: 1\n");
  start(file_);
  writeFile(dir_ / "velmora-bindings.yaml", "x: 1\n");
  fs::create_directory(dir_ / "sub");
  // A write to the file afterwards is the first change reported.
  writeFile(file_, "a: 2\n");
  EXPECT_EQ(nextChange(), file_);
}

TEST_F(Watched, SymbolicLinkNowResolvingElsewhereIsAChange) {
  // The layout of a mounted configuration volume: the file is a link into a
  // versioned directory, switched by replacing a "..data" link.
  fs::create_directory(dir_ / "v1");
  fs::create_directory(dir_ / "v2");
  writeFile(dir_ / "v1/velmora-interface-config.yaml", "a: 1\n");
  writeFile(dir_ / "v2/velmora-interface-config.yaml", "a: 2\n");
  fs::create_directory_symlink("v1", dir_ / "..data");
  fs::create_symlink("..data/velmora-interface-config.yaml", file_);
  start(file_);

  fs::create_directory_symlink("v2", dir_ / "..data_tmp");
  fs::rename(dir_ / "..data_tmp", dir_ / "..data");
  // Reported under the name of whichever event showed the switch first.
  std::string change = nextChange();
  EXPECT_NE(change, "");
  EXPECT_NE(change, file_);
}

TEST_F(Watched, RemovingTheFileEndsTheWatch) {
  writeFile(file_, "a: 1\n");
  start(file_);
  fs::remove(file_);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (watch_->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(watch_->running());
  writeFile(file_, "a: 2\n");
  EXPECT_EQ(nextChange(std::chrono::milliseconds(300)), "");
}

TEST(ConfigWatch, FailsWhenTheDirectoryCannotBeWatched) {
  TempDir dir;
  auto watch = ConfigWatch::start(dir / "gone/velmora-interface-config.yaml", [](const std::string&) {});
  ASSERT_FALSE(watch.ok());
  EXPECT_EQ(watch.error().message(), "inotify_add_watch " + (dir / "gone") + ": No such file or directory");
}

}  // namespace
}  // namespace velmora::configs
