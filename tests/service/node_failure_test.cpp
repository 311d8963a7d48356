// Which errors mean an unreachable node, and the exit they lead to.
#include "service/node_failure.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/fake_node_access.h"
#include "utils/process_exit.h"

namespace velmora::testing {
namespace {

// Pins down which errors end the process and how that end looks from outside. The first test feeds
// a table of errors to isNodeUnreachableError, where the verdict has to come from the status code
// an error carries, itself or through the error it wraps. The second runs exitOnNodeUnreachable in
// a child process and checks the log lines, the exit handler and the exit status together.
TEST(IsNodeUnreachableError, DecidesByTheSixStatusCodesNeverByText) {
  struct Case {
    const char* name;
    Error error;
    bool unreachable;
  };
  // The code sits in the upper 16 bits, so 0x800A0480 must count as the time-out 0x800A0000
  // although its info bits differ. The error with a status name in its text carries no code and
  // must stay harmless, since node IDs and server details can contain such names.
  const std::vector<Case> cases = {
      {"no error", Error(), false},
      {"node ID unknown", nodeIdUnknownError(), true},
      {"node ID invalid", statusError("StatusBadNodeIDInvalid", 0x80330000, "The syntax the node id is not valid."),
       true},
      {"not connected",
       statusError(
           "StatusBadNotConnected", 0x808A0000,
           "The variable should receive its value from another variable, but has never been configured to do so."),
       true},
      {"connection closed",
       statusError("StatusBadConnectionClosed", 0x80AE0000, "The network connection has been closed."), true},
      {"session closed", statusError("StatusBadSessionClosed", 0x80260000, "The session was closed by the client."),
       true},
      {"timeout", statusError("StatusBadTimeout", 0x800A0000, "The operation timed out."), true},
      {"wrapped with context", Error("reading array dimensions of ns=3;i=7: failed", nodeIdUnknownError()), true},
      {"info bits set beside the code", Error("overflowed", 0x800A0480), true},
      {"a status name only in the text (a server's detail, a node ID)",
       Error("reading array dimensions of ns=3;s=StatusBadNodeIDUnknown: The node id refers to a node that does "
             "not exist in the server address space. StatusBadNodeIDUnknown (0x80340000)"),
       false},
      {"another bad status",
       statusError("StatusBadTypeMismatch", 0x80740000,
                   "The value supplied for the attribute is not of the same type as the attribute's value."),
       false},
      {"the wait's own time-out", Error("controlsystem did not respond in time"), false},
      {"a request node of the wrong type", Error("request-status node holds a value of type Int32, not a UInt16"),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNodeUnreachableError(c.error), c.unreachable) << c.name;
  }
}

TEST(ExitOnNodeUnreachableDeathTest, LogsTwoLinesClosesTheSessionAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr and fixes the order: context line, exit
  // line, then the handler's output. The (.|\n)* gaps let log prefixes and line breaks come
  // between them.
  EXPECT_EXIT(
      {
        // Stands for the OPC UA client closing its session before the end.
        onProcessExit([] { std::fputs("session closed\n", stderr); });
        exitOnNodeUnreachable("ExportStatus.ReadValue", nodeIdUnknownError());
      },
      ::testing::ExitedWithCode(1),
      "Critical error in ExportStatus.ReadValue: The node id refers to a node that does not exist "
      "in the server address space. StatusBadNodeIDUnknown \\(0x80340000\\)(.|\n)*"
      "NodeID unreachable - exiting program(.|\n)*session closed");
}

}  // namespace
}  // namespace velmora::testing
