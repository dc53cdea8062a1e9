#include "receive/rxchar.h"

uint16_t ReceiveChar() { return 0; }
uint16_t ReceiveStep() { return 0; }
uint16_t PollChar() { return 0; }
uint16_t ReceiveCheckChar() { return 0; }
