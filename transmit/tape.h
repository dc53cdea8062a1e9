// The picture of one tape row in the host window: eight channels with the
// sprocket between the third and the fourth, and the character beside it.
#pragma once
#include <cstdint>

// Draws the low 8 bits of code as a tape row with 12 HM_PRINT_TAPE pieces,
// 13 when displayChar is not 0. Nothing once the transfer is aborted.
void TapeRowDisplay(uint16_t code, uint16_t displayChar);
