// The fakes every activity test works with, and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/opcua/value_text.h"
#include "service/activity.h"
#include "support/fake_clock.h"
#include "support/fake_node_access.h"
#include "support/fake_publisher.h"
#include "utils/logger/log_capture.h"

namespace velmora::testing {

class ActivityTest : public ::testing::Test {
 protected:
  ActivityTest() { log().setLevel(logger::Level::Debug); }
  ~ActivityTest() override { log().setLevel(logger::Level::Info); }

  // The messages logged at `level`, in order.
  std::vector<std::string> logged(logger::Level level) const { return log_.messages(level); }

  std::shared_ptr<FakeNodeAccess> nodes_ = std::make_shared<FakeNodeAccess>();
  std::shared_ptr<FakePublisher> publisher_ = std::make_shared<FakePublisher>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  ActivityHandles handles_{nodes_, publisher_, clock_};
  logger::LogCapture log_;
};

// "WriteValue ns=3;s=system Int16 1": one write as the tests compare them.
inline std::string describe(const FakeNodeAccess::Call& call) {
  std::string text = call.op + " " + call.nodeId;
  if (call.op == "WriteValue") {
    text += " " + std::string(opcua::builtinTypeName(call.value.type())) + " " + valueText(call.value);
  }
  return text;
}

inline std::vector<std::string> describe(const std::vector<FakeNodeAccess::Call>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(describe(call));
  return out;
}

}  // namespace velmora::testing
