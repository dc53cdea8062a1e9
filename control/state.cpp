// The one instance of the per-transfer state and the settings record.
#include "control/state.h"

#include <cstring>

TransferState transferState;
TransferSettings transferSettings;
uint16_t echoFlags;

void ClearTransfer() {
  std::memset(&transferState, 0, sizeof transferState);
  std::memset(&transferSettings, 0, sizeof transferSettings);
}
