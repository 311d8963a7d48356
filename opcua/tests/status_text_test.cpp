// Status codes as errors: "<description> <Status name with ID> (0x<CODE>)".
#include <gtest/gtest.h>

#include "opcua/error.h"
#include "opcua/status_codes.h"

namespace opcua {
namespace {

// Checks the lookups between numeric status codes, their names and their descriptions, and the
// one-line text errors show. Codes go to text through statusText, statusName and
// Error::fromStatus; findStatusCode leads back from a name, and findStatus gives the table entry
// as stored.
TEST(StatusText, ReadsDescriptionNameAndUpperCaseHex) {
  Error err = Error::fromStatus(0x80340000);
  EXPECT_EQ(err.message(),
            "The node id refers to a node that does not exist in the server address space. "
            "StatusBadNodeIDUnknown (0x80340000)");
  EXPECT_EQ(err.status(), 0x80340000u);
  EXPECT_TRUE(static_cast<bool>(err));

  EXPECT_EQ(statusText(0x800A0000), "The operation timed out. StatusBadTimeout (0x800A0000)");
  // The hex digits are not padded, so zero prints as 0x0.
  EXPECT_EQ(statusText(0), "The operation succeeded. StatusGood (0x0)");
}

TEST(StatusText, WritesIdAsIDOnlyWhereItIsAWord) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  // BadIdentityTokenInvalid is the counterexample: its "Id" begins a longer word and must stay,
  // while in NodeId, SessionId and SecureChannelId it is a word and becomes "ID".
  std::vector<Case> cases = {
      {0x80340000, "StatusBadNodeIDUnknown"},        {0x80330000, "StatusBadNodeIDInvalid"},
      {0x80250000, "StatusBadSessionIDInvalid"},     {0x80220000, "StatusBadSecureChannelIDInvalid"},
      {0x80200000, "StatusBadIdentityTokenInvalid"}, {0x800D0000, "StatusBadServerNotConnected"},
      {0x80AE0000, "StatusBadConnectionClosed"},     {0x80260000, "StatusBadSessionClosed"},
      {0x803B0000, "StatusBadNotWritable"},          {0x80740000, "StatusBadTypeMismatch"},
      {0x800F0000, "StatusBadNothingToDo"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(statusName(tc.code), tc.name);
    EXPECT_EQ(findStatusCode(tc.name), tc.code) << tc.name;
  }
  // The lookup also takes the stored form, without the "Status" prefix and with "Id". A name it
  // does not know gives nullopt, not a code.
  EXPECT_EQ(findStatusCode("BadNodeIdUnknown"), 0x80340000u);
  EXPECT_EQ(findStatusCode("NoSuchStatus"), std::nullopt);
}

TEST(StatusText, KeepsDescriptionsWithCommasAndNonAsciiWhole) {
  auto info = findStatus(0x810E0000);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "BadLicenseExpired");
  EXPECT_EQ(info->description,
            "The server requires a license to operate in general or to perform a service or operation, "
            "but existing license is expired.");
  auto cascade = findStatus(0x04030000);
  ASSERT_TRUE(cascade.has_value());
  // The apostrophe is a typographic one, several bytes long in UTF-8, so this finds it only if
  // those bytes came through unchanged.
  EXPECT_NE(std::string(cascade->description).find("source’s"), std::string::npos);
}

TEST(StatusText, UnknownCodesStillShowTheirHex) {
  EXPECT_EQ(statusText(0x81FF0000), "An unknown status code. StatusUnknown (0x81FF0000)");
  // Info bits in the low word fall back to the code they qualify.
  EXPECT_EQ(statusName(0x00000400), "StatusGood");
  // The name and description come from 0x80340000, the code without its low 16 bits, while the hex
  // shows the full value given.
  EXPECT_EQ(statusText(0x80340400),
            "The node id refers to a node that does not exist in the server address space. "
            "StatusBadNodeIDUnknown (0x80340400)");
}

}  // namespace
}  // namespace opcua
