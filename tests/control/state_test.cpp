// The per-transfer block starts clean for every transfer.
#include "control/state.h"

#include <gtest/gtest.h>

// echoFlags is given a nonzero value first, so the last check shows that ClearTransfer zeroes
// transferState and transferSettings but leaves echoFlags as it was.
TEST(TransferState, ClearEmptiesStateAndSettingsButNotEchoFlags) {
  transferState.abortRequested = 1;
  transferState.rxLine[0] = 'X';
  transferSettings.baud = 9600;
  echoFlags = 0x0004;
  ClearTransfer();
  EXPECT_EQ(transferState.abortRequested, 0);
  EXPECT_EQ(transferState.rxLine[0], 0);
  EXPECT_EQ(transferSettings.baud, 0);
  EXPECT_EQ(echoFlags, 0x0004);
}
