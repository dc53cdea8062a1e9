#include "receive/engine.h"

void ReceiveLines() {}
int16_t WaitStartString(const char*) { return 0; }
void ReceiveUntilEnd(const char*, uint32_t) {}
void StoreLine() {}
void ShowLineCount() {}
uint16_t CaretDecode(const char*, char* target) {
  target[0] = 0;
  return 0;
}
uint16_t MatchStep(const char*, uint16_t, uint16_t) { return 0; }
