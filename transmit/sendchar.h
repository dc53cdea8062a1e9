// Handshaked transmission of single line codes, and the waits of the flow
// control that goes with it: XOFF/XON, the block-mode ACK/NAK, the DC1-DC4
// reader and punch control codes, and the echo of characters that arrive
// from the line while sending.
#pragma once
#include <cstdint>

// Puts one code on the line. arg: low 16 bits the code word (its low byte goes
// out), high 16 bits the character drawn beside the tape row (0 = none).
// Reports holds, offers Abort/Retry/Ignore after txTimeout ticks, polls the
// line for XOFF, XON, ACK and NAK, and waits charDelay ms afterwards.
// Returns the code word (also when Ignore dropped it), 0 when aborted.
uint16_t SendChar(uint32_t arg);

// Waits for XON after an XOFF, at most xoffTimeout ticks of silence. Returns 1
// when, in block mode, an ACK or NAK came meanwhile (pushed back for the next
// read); 0 otherwise.
int16_t WaitXon();

// Waits for the answer to a block: 1 for ACK, 0 for NAK; 1 when already
// aborted; the low byte of the last value read when aborted during the wait.
int16_t WaitAck();

// Sends the reader/punch control code of an event in line modes 1 and 2:
// 0 receive starts, 1 receive ends, 2 send starts, 3 send ends.
void SendEventCode(int16_t event);

// Shows a character that arrived from the line (0..255), as itself when
// printable, else as "<hh>".
void EchoReceived(uint16_t ch);
