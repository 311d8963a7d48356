// Replays the committed fuzz corpus through the decoders, so every build
// covers the inputs the fuzzer found interesting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/decode_entry.h"

namespace opcua {
namespace {

TEST(FuzzCorpus, EveryInputDecodesWithoutAFault) {
  auto dir = std::filesystem::path(OPCUA_FUZZ_CORPUS_DIR);
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::decodeOne(data), "") << entry.path().filename();
    ++files;
  }
  EXPECT_GE(files, static_cast<size_t>(fuzz::kTargetCount)) << "a seed per decoder at least";
}

}  // namespace
}  // namespace opcua
