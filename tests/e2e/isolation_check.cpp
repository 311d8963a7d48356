// The end-to-end tests run the gateway in private namespaces. Where this
// machine offers none (user namespaces disabled, no overlay mounts in them),
// every test here is skipped with one line that says why.
#include <gtest/gtest.h>

#include "support/gateway_process.h"

namespace velmora::testing {
namespace {

class IsolationCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    if (auto why = isolationUnavailable()) GTEST_SKIP() << "end-to-end tests skipped: " << *why;
  }
};

[[maybe_unused]] ::testing::Environment* const kIsolationCheck =
    ::testing::AddGlobalTestEnvironment(new IsolationCheck);

}  // namespace
}  // namespace velmora::testing
