// Text punched into the tape in a 5 by 7 dot font, six rows per character,
// with date and time fields; and the leader escape of a data line.
#pragma once
#include <cstdint>

// Six column bytes for each character 0x20..0x7F; bit 6 the top dot row,
// bit 0 the bottom one; the sixth byte is the gap.
extern const uint8_t GlyphTable[96][6];

// Copies the columns of ch & 0x7F into columns (6 bytes) and returns 6;
// returns 0 and copies nothing for a control character.
uint16_t GlyphFetch(uint16_t ch, uint8_t* columns);

// Walks text, expands ?D, ?d, ?t/?T and ?x, and hands every resulting
// character (0..255) to emit.
void ExpandText(const char* text, void (*emit)(uint16_t ch));

// Punches text in dot glyphs, fields expanded.
void TextPunch(const char* text);

// Punches the glyph of one character, its column bytes sent as they are.
void PunchGlyph(uint16_t ch);

// text: the rest of a data line after the two feed-mark characters.
// Optional decimal feed count (else defaultCount), feed, and after a $ the
// punched label and the same feed again.
void LeaderEscape(const char* text, int16_t defaultCount);
