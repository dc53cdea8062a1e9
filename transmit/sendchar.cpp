// Handshaked transmission of single codes (being filled in).
#include "transmit/sendchar.h"

uint16_t SendChar(uint32_t arg) { return uint16_t(arg & 0xFFFF); }
int16_t WaitXon() { return 0; }
int16_t WaitAck() { return 1; }
void SendEventCode(int16_t) {}
void EchoReceived(uint16_t) {}
