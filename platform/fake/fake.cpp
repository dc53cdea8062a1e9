// One call that puts every double back to its start state.
#include "platform/fake/fake.h"

namespace fake {
void ResetAll() {
  ResetClock();
  ResetHost();
  ResetComm();
  ResetFiles();
  ResetCalendar();
}
}  // namespace fake
