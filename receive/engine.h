// The receive engine: waits for an optional start string, collects the
// characters the machine sends, stores them by the rules of the line mode
// (control characters in caret notation, long lines cut into pieces ending in
// "^&"), answers block frames with ACK or NAK, and hands every complete line
// to the host window or the data file until the end string, EOT, the idle
// timeout, a line error or an abort ends the reception.
#pragma once
#include <cstdint>

// Runs the whole receive for lineMode. Leaves rxLen at 0: every line received
// is stored before it returns (an unfinished block frame at EOT is dropped).
void ReceiveLines();

// Waits until text (decoded, NUL-terminated) has been received; nothing read
// here is echoed or stored. 0 only when already aborted on entry, else 1.
int16_t WaitStartString(const char* text);

// The receive loop. endText: the decoded end string, or nullptr/"" for none.
// firstCount: the starting value of lineCount.
void ReceiveUntilEnd(const char* endText, uint32_t firstCount);

// Hands rxLine (rxLen characters) to the host (HM_PUT_LINE; its answer becomes
// lineCount) or appends it with CR LF to the data file (lineCount + 1), then
// empties it. An empty line is never stored.
void StoreLine();

// Prints "\n", lineCount right-aligned in 5 columns and ": " (attribute 0xF2).
void ShowLineCount();

// Converts a string in caret notation into the characters it stands for: ^x
// gives x & 0x1F, ^^ gives ^, a caret at the end is dropped. Writes a NUL
// after them and returns how many characters were written.
uint16_t CaretDecode(const char* source, char* target);

// One step of a string match with back-off: position is how many characters of
// text are matched, ch the next character received. Returns the new position,
// the length of the longest prefix of text that ends the input so far; so a
// character that breaks a partial match can start a new one ("M30" is found in
// "XMM30").
uint16_t MatchStep(const char* text, uint16_t position, uint16_t ch);
