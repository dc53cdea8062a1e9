// Scalar types of the platform interface the engine was designed against.
// Widths follow the 16-bit originals, except that LPARAM is pointer-sized:
// several host messages pass the address of a text or buffer in lParam.
#pragma once
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint16_t;
using LONG = int32_t;
using BOOL = int16_t;

using HWND = uint16_t;  // 0 = no window
using HINSTANCE = uint16_t;
using HGLOBAL = uint16_t;  // 0 = no memory block
using HCURSOR = uint16_t;
using HGDIOBJ = uint16_t;
using WPARAM = uint16_t;
using LPARAM = intptr_t;  // a 32-bit value, or the address of a text or buffer
using LRESULT = int32_t;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
