// The device definition text of BuildCommDCB, read the same way by the Linux
// layer and its test double: "COMn:baud,parity,data,stop", as "COM2:9600,e,7,1".
//   device  COM1..COM9 or LPT1..LPT3 (any case)
//   baud    decimal bits per second, 1 to 65535
//   parity  n, o, e, m or s (any case)
//   data    5 to 8
//   stop    1, 1.5 or 2
// Blanks around the fields are allowed. Only Id, BaudRate, ByteSize, Parity and
// StopBits are written; Id is the comm id OpenComm gives that device.
#pragma once
#include <cctype>

#include "platform/comm.h"

// Comm ids: COMn is n-1, LPTn is LPT_ID_BASE + n-1.
constexpr int16_t LPT_ID_BASE = 0x80;

// The comm id that the device name at text (4 characters) stands for, or -1.
inline int16_t CommIdOfName(const char* text) {
  auto upper = [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); };
  if (text[0] == '\0' || text[1] == '\0' || text[2] == '\0') return -1;
  char kind[4] = {upper(text[0]), upper(text[1]), upper(text[2]), '\0'};
  int digit = text[3] - '0';
  if (kind[0] == 'C' && kind[1] == 'O' && kind[2] == 'M' && digit >= 1 && digit <= 9) {
    return int16_t(digit - 1);
  }
  if (kind[0] == 'L' && kind[1] == 'P' && kind[2] == 'T' && digit >= 1 && digit <= 3) {
    return int16_t(LPT_ID_BASE + digit - 1);
  }
  return -1;
}

// 0 with dcb filled, or -1 (dcb unchanged) when the text does not parse.
inline int16_t ParseCommDefinition(const char* text, DCB* dcb) {
  if (text == nullptr || dcb == nullptr) return -1;
  auto blanks = [](const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
  };
  auto expect = [&](const char*& p, char c) {
    blanks(p);
    if (*p != c) return false;
    ++p;
    blanks(p);
    return true;
  };
  const char* p = text;
  blanks(p);
  int16_t id = CommIdOfName(p);
  if (id < 0) return -1;
  p += 4;
  if (!expect(p, ':')) return -1;

  uint32_t baud = 0;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    baud = baud * 10 + uint32_t(*p++ - '0');
    if (baud > 65535) return -1;
  }
  if (baud == 0 || !expect(p, ',')) return -1;

  BYTE parity;
  switch (std::tolower(static_cast<unsigned char>(*p++))) {
    case 'n': parity = NOPARITY; break;
    case 'o': parity = ODDPARITY; break;
    case 'e': parity = EVENPARITY; break;
    case 'm': parity = MARKPARITY; break;
    case 's': parity = SPACEPARITY; break;
    default: return -1;
  }
  if (!expect(p, ',')) return -1;

  if (*p < '5' || *p > '8') return -1;
  BYTE size = BYTE(*p++ - '0');
  if (!expect(p, ',')) return -1;

  BYTE stop;
  if (p[0] == '1' && p[1] == '.' && p[2] == '5') {
    stop = ONE5STOPBITS;
    p += 3;
  } else if (*p == '1' || *p == '2') {
    stop = *p++ == '1' ? ONESTOPBIT : TWOSTOPBITS;
  } else {
    return -1;
  }
  blanks(p);
  if (*p != '\0') return -1;

  dcb->Id = BYTE(id);
  dcb->BaudRate = UINT(baud);
  dcb->ByteSize = size;
  dcb->Parity = parity;
  dcb->StopBits = stop;
  return 0;
}
