// Creating the configuration directories.
#include "configs/config_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config_test_support.h"

namespace velmora {
namespace {

using configs::testing::TempDir;
using configs::testing::writeFile;

// Runs createRecursivePath in a temporary directory: missing parents are created, a path that
// already exists is no error, and a component that is a plain file is reported by its own name.
TEST(CreateRecursivePath, CreatesMissingParentsAndAcceptsWhatExists) {
  TempDir root;
  std::string deep = root / "a/b/c/";
  EXPECT_FALSE(createRecursivePath(deep));
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
  // umask can only be read by setting it: the call returns the mask in force until now and leaves
  // 022 behind. With 027 the expected mode is 0750.
  EXPECT_EQ(std::filesystem::status(root / "a/b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755) & ~std::filesystem::perms(::umask(022)));
  EXPECT_FALSE(createRecursivePath(deep));  // again: nothing to do

  writeFile(root / "file", "");
  EXPECT_FALSE(createRecursivePath(root / "file"));  // it exists, whatever it is

  Error error = createRecursivePath(root / "file/sub/dir");
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), "mkdir " + (root / "file/sub") + ": Not a directory");
}

}  // namespace
}  // namespace velmora
