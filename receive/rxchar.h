// Reception of single characters from the line. ReceiveChar waits for the next
// decoded character while it keeps the message queue alive, adds every raw byte
// into the block check (rxCheck), ends the transfer on a line error and, once
// the first character of the transfer has come, on an idle line. It is built
// in three layers: ReceiveChar (the wait), ReceiveStep (one poll: read, check,
// error test, decode) and PollChar (one read with the idle-timeout rule).
#pragma once
#include <cstdint>

// Waits for the next character and returns it decoded to 7 bits, 1 to 127.
// Bytes that decode to 0 (tape feed) are passed over. 0 when the transfer is
// aborted (key, host, idle timeout). A byte that came with a line error is
// still returned, with the transfer already aborted by the error report: test
// abortRequested after the call.
uint16_t ReceiveChar();

// One poll: the decoded character (& 0x7F), or 0 when nothing usable came.
uint16_t ReceiveStep();

// One read of the port: the raw PortReadChar value (0 = nothing; 0x0100 = a
// NUL byte; bit 15 = flagged with an error). While a character is awaited it
// applies the idle timeout, which beeps, prints host text 1169, waits for a key
// and aborts the transfer.
uint16_t PollChar();

// Reads the check character of a block frame: the very next byte on the line,
// whatever it decodes to (0x00 or an ISO 0x80 included, which ReceiveChar would
// pass over as feed). Waits like ReceiveChar (event pump, idle timeout, line
// error test) and adds the byte into rxCheck. Returns the raw PortReadChar
// value, never 0 for a byte; 0 when the transfer is aborted. As with
// ReceiveChar, test abortRequested afterwards. Once it has returned, the frame
// is good when rxCheck & 0x7F is 0.
uint16_t ReceiveCheckChar();

// After an abort: the next byte the port already holds, without waiting and
// without the event pump, the idle timeout or a line error report, added into
// rxCheck like any other. Returns the raw PortReadChar value (0 = nothing
// left; bit 15 = the byte came with a line error).
uint16_t ReceiveLeftover();

// A raw PortReadChar value decoded by codeSet to 7 bits (0 for tape feed).
uint16_t ReceiveDecode(uint16_t raw);
