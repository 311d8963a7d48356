// The fakes every activity test works with, and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_node_access.h"
#include "support/fake_publisher.h"
#include "service/activity.h"
#include "data/opcua/value_text.h"
#include "utils/logger/log_capture.h"

namespace velmora::testing {

class ActivityTest : public ::testing::Test {
 protected:
  ActivityTest() { Log().setLevel(logger::Level::Debug); }
  ~ActivityTest() override { Log().setLevel(logger::Level::Info); }

  // The messages logged at `level`, in order.
  std::vector<std::string> Logged(logger::Level level) const { return log.messages(level); }

  std::shared_ptr<FakeNodeAccess> nodes = std::make_shared<FakeNodeAccess>();
  std::shared_ptr<FakePublisher> publisher = std::make_shared<FakePublisher>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  ActivityHandles handles{nodes, publisher, clock};
  logger::LogCapture log;
};

// "WriteValue ns=3;s=system Int16 1": one write as the tests compare them.
inline std::string Describe(const FakeNodeAccess::Call& call) {
  std::string text = call.op + " " + call.nodeId;
  if (call.op == "WriteValue") {
    text += " " + std::string(opcua::builtinTypeName(call.value.type())) + " " + ValueText(call.value);
  }
  return text;
}

inline std::vector<std::string> Describe(const std::vector<FakeNodeAccess::Call>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(Describe(call));
  return out;
}

}  // namespace velmora::testing
