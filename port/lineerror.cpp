// The line error report. Each of the nine line error bits has its own fixed
// text; every set bit gets a line of its own, prefixed with the position in the
// received data (lines stored so far, characters in the current line).
#include "port/lineerror.h"

#include <cstring>

#include "control/host.h"
#include "control/state.h"
#include "events/pump.h"
#include "platform/window.h"
#include "text/format.h"

namespace {

// Texts of the error bits 0x0001 .. 0x0100, lowest bit first.
constexpr const char* LINE_ERROR_TEXTS[9] = {
    "Receiving queue overflowed.",
    "Overrun error.",
    "Parity error.",
    "Framing error.",
    "Break detected.",
    "CTS Timeout.",
    "DSR Timeout.",
    "RLSD Timeout.",
    "Transmission queue full.",
};

constexpr uint16_t CLOSING_TEXT = 1168;  // host text that ends a fatal report

}  // namespace

void ReportLineError(uint16_t errors) {
  // "\n##line <lineCount> Col <rxLen> -- ": the number texts share one buffer,
  // so each is copied before the next is made. 8 + 10 + 5 + 5 + 4 + NUL < 40.
  char prefix[40] = "\n##line ";
  std::strcat(prefix, FormatDec32(transferState.lineCount, 0));
  std::strcat(prefix, " Col ");
  std::strcat(prefix, FormatDec16(uint16_t(transferState.rxLen), 0));
  std::strcat(prefix, " -- ");

  for (int bit = 0; bit < 9; ++bit) {
    if (errors & (1u << bit)) {
      HostPrint(prefix);
      HostPrint(LINE_ERROR_TEXTS[bit]);
    }
  }
  HostPrint(HostText(CLOSING_TEXT));
  MessageBeep(0xFFFF);
  WaitKey();
  HostPrint("\n");
  transferState.abortRequested = 1;
}
