// The layer between the send modes and SendChar: line fetch from the data file
// or the host, line numbers, encoding into the line code, configured strings
// in caret notation, and feed.
#pragma once
#include <cstdint>

// Echoes ch (unless echoFlags 0x04), encodes it for codeSet and sends it.
// Returns the code handed to SendChar, 0 when aborted.
uint16_t SendEncoded(uint16_t ch);

// Sends a configured string in caret notation; returns the XOR of the codes
// that SendEncoded returned for its characters (0 for an empty string).
uint16_t SendString(const char* text);

// Sends count NUL feed codes, unencoded and without echo; count <= 0 sends none.
void SendFeed(int16_t count);

// Puts the next line (at most size characters and the NUL) into buffer.
// Negative: no further line. Otherwise lineNumber (data file) or the host's
// answer (host lines). skipBlank passes over blank lines.
int32_t FetchLine(uint32_t lineNumber, char* buffer, int16_t size, int16_t skipBlank);

// Shows "nnnnn: " (or "nnnnn-r: " for a block repetition) before a sent line.
void ShowLineNumber(uint32_t lineNumber, uint16_t retry);
