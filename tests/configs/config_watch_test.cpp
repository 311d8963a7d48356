// What the watch of the settings file counts as a change.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config_test_support.h"
#include "configs/config_watch.h"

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
      std::lock_guard lock(mutex);
      changes.push_back(changed);
      cv.notify_all();
    });
    ASSERT_TRUE(started.ok()) << started.error().message();
    watch = std::move(started.value());
  }

  // The next change, or "" when none came in time.
  std::string nextChange(std::chrono::milliseconds wait = kPatience) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, wait, [this] { return seen < changes.size(); })) return "";
    return changes[seen++];
  }

  // Takes every change that comes within a short quiet time.
  void drain() {
    while (!nextChange(std::chrono::milliseconds(300)).empty()) {}
  }

  TempDir dir;
  std::string file = dir / "velmora-interface-config.yaml";
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> changes;
  size_t seen = 0;
  std::unique_ptr<ConfigWatch> watch;
};

TEST_F(Watched, WritesAndReplacementsOfTheFileAreChanges) {
  writeFile(file, "a: 1\n");
  start(file);

  writeFile(file, "a: 2\n");
  EXPECT_EQ(nextChange(), file);
  drain();

  // An editor saving through a renamed temporary file.
  writeFile(dir / "tmp.swp", "a: 3\n");
  fs::rename(dir / "tmp.swp", file);
  EXPECT_EQ(nextChange(), file);
}

TEST_F(Watched, OtherFilesInTheDirectoryAreNoChanges) {
  writeFile(file, "a: 1\n");
  start(file);
  writeFile(dir / "velmora-bindings.yaml", "x: 1\n");
  fs::create_directory(dir / "sub");
  // A write to the file afterwards is the first change reported.
  writeFile(file, "a: 2\n");
  EXPECT_EQ(nextChange(), file);
}

TEST_F(Watched, SymbolicLinkNowResolvingElsewhereIsAChange) {
  // The layout of a mounted configuration volume: the file is a link into a
  // versioned directory, switched by replacing a "..data" link.
  fs::create_directory(dir / "v1");
  fs::create_directory(dir / "v2");
  writeFile(dir / "v1/velmora-interface-config.yaml", "a: 1\n");
  writeFile(dir / "v2/velmora-interface-config.yaml", "a: 2\n");
  fs::create_directory_symlink("v1", dir / "..data");
  fs::create_symlink("..data/velmora-interface-config.yaml", file);
  start(file);

  fs::create_directory_symlink("v2", dir / "..data_tmp");
  fs::rename(dir / "..data_tmp", dir / "..data");
  // Reported under the name of whichever event showed the switch first.
  std::string change = nextChange();
  EXPECT_NE(change, "");
  EXPECT_NE(change, file);
}

TEST_F(Watched, RemovingTheFileEndsTheWatch) {
  writeFile(file, "a: 1\n");
  start(file);
  fs::remove(file);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (watch->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(watch->running());
  writeFile(file, "a: 2\n");
  EXPECT_EQ(nextChange(std::chrono::milliseconds(300)), "");
}

TEST(ConfigWatch, FailsWhenTheDirectoryCannotBeWatched) {
  TempDir dir;
  auto watch = ConfigWatch::start(dir / "gone/velmora-interface-config.yaml", [](const std::string&) {});
  ASSERT_FALSE(watch.ok());
  EXPECT_EQ(watch.error().message(),
            "inotify_add_watch " + (dir / "gone") + ": No such file or directory");
}

}  // namespace
}  // namespace velmora::configs
