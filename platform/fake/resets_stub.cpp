// Resets of the areas whose doubles are not written yet.
#include "platform/fake/fake.h"
namespace fake {
void ResetClock() {}
void ResetHost() {}
void ResetComm() {}
void ResetFiles() {}
}  // namespace fake
