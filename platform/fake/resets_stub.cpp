// Resets of the areas whose doubles are not written yet.
#include "platform/fake/fake.h"
namespace fake {
void ResetFiles() {}
}  // namespace fake
