// The send modes (being filled in).
#include "transmit/modes.h"

void SendLines() {}
void BlockHandshake() {}
