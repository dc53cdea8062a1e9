// The host wrappers: what reaches the host window, and what happens without one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/host.h"
#include "control/reset.h"
#include "control/state.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_host.h"

namespace {
class HostWrappers : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    fake::ResetAll();
    ResetEngine();
    transferState.hostWnd = fake::host.handle;
  }
};

TEST_F(HostWrappers, PrintsGoToTheHostWithTheirAttributes) {
  HostPrint("line\n");
  HostPrintAttr("12: ", ATTR_LINE_NUMBER);
  HostPrintTape("|o o|", ATTR_TAPE_HOLE);
  HostEchoChar(0x41);
  HostEchoChar(0x7F42);  // only the low byte is echoed
  ASSERT_EQ(fake::host.messages.size(), 5u);
  const auto& m = fake::host.messages;
  EXPECT_EQ(m[0].message, 5036u);
  EXPECT_EQ(m[0].text, "line\n");
  EXPECT_EQ(m[1].message, 5024u);
  EXPECT_EQ(m[1].wParam, 0xF2);
  EXPECT_EQ(m[2].message, 5025u);
  EXPECT_EQ(m[2].wParam, 0x2F);
  EXPECT_EQ(m[2].text, "|o o|");
  EXPECT_EQ(m[3].message, 5024u);
  EXPECT_EQ(m[3].wParam, 0xF0);
  EXPECT_EQ(fake::host.Echoed(), "AB");
}

TEST_F(HostWrappers, HostTextIsWhatTheHostWrote) {
  fake::host.texts[14] = "Settings file cannot be opened: ";
  HostPrint(HostText(14));
  EXPECT_EQ(fake::host.Printed(), "Settings file cannot be opened: ");
  EXPECT_EQ(fake::host.messages[0].message, 5035u);
  EXPECT_EQ(fake::host.messages[0].wParam, 14);
  // A text of 255 characters, the most the host may write, comes back whole.
  fake::host.texts[13] = std::string(255, 'q');
  EXPECT_EQ(std::strlen(HostText(13)), 255u);
}

TEST_F(HostWrappers, WithoutAHostNothingIsSent) {
  transferState.hostWnd = 0;
  HostPrint("x");
  HostPrintAttr("x", ATTR_ECHO);
  HostPrintTape("x", ATTR_TAPE_FRAME);
  HostEchoChar('x');
  EXPECT_STREQ(HostText(1175), "No Text Support.");
  EXPECT_EQ(HostPause(0), 0);
  EXPECT_TRUE(fake::host.messages.empty());
}

TEST_F(HostWrappers, PauseAnswerIsTheLow16Bits) {
  fake::host.answer = [](const fake::HostMessage& m, LRESULT* result, std::string*) {
    *result = 0x5A5A011B;
    return m.message == HM_PAUSE;
  };
  EXPECT_EQ(HostPause(fake::host.handle), 0x011B);
  EXPECT_EQ(fake::host.Sequence(), std::vector<UINT>{HM_PAUSE});
}
}  // namespace
