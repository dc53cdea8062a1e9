// Undoing the line discipline's error marking (PARMRK): a byte received with a
// parity or framing error arrives as FF 00 x, a break as FF 00 00, and a real
// 0xFF is doubled to FF FF, so that no data byte can be taken for a mark. A mark
// may be split across reads; the decoder keeps its place between them.
#pragma once
#include <cstdint>

struct LineMarkDecoder {
  uint8_t state = 0;  // 0 plain, 1 after FF, 2 after FF 00

  // How many raw bytes can be fed without completing more than room data
  // bytes: each completes at most one, and an FF still waiting for its second
  // byte may add one more.
  uint32_t RawFor(uint32_t room) const { return state == 1 ? (room > 0 ? room - 1 : 0) : room; }

  // Takes one raw byte. Returns how many data bytes it completes (0 to 2), put
  // in out[]; marked[i] says that out[i] came with a line error.
  int Feed(uint8_t raw, uint8_t out[2], bool marked[2]) {
    switch (state) {
      case 0:
        if (raw == 0xFF) {
          state = 1;
          return 0;
        }
        out[0] = raw;
        marked[0] = false;
        return 1;
      case 1:
        if (raw == 0x00) {
          state = 2;
          return 0;
        }
        state = 0;
        out[0] = 0xFF;
        marked[0] = false;
        if (raw == 0xFF) return 1;
        // FF then anything else is not a mark the discipline writes; keep both.
        out[1] = raw;
        marked[1] = false;
        return 2;
      default:
        state = 0;
        out[0] = raw;
        marked[0] = true;
        return 1;
    }
  }
};
