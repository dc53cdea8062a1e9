// The transfer driver: runs one whole transfer. RunTransfer loads the settings,
// opens the data file and tells the host that the transfer starts and how it
// ended; RunOnPort opens the port and hands over to the send modes or the
// receive engine.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

// The flags word for PortOpen: its high byte switches handshakes off. Starts
// as kOpenFlagsDefault: XON/XOFF for the receive queue off, every other on.
constexpr uint16_t kOpenFlagsDefault = 0x0100;
extern uint16_t openFlags;
// The port's name for the open-failure report, by port number (0..8 = COM1..COM9,
// -1..-3 = LPT1..LPT3); "" for a number that names no device.
const char* PortName(int16_t port);

// command bit 0: 1 receives, 0 sends. hostLines 1: lines come from and go to the
// host (dataFile is then a null pointer). Returns -1 when the settings file or the
// data file to receive into cannot be opened, -2 when the data file to send cannot
// be opened, else the count reported with HM_TRANSFER_END.
int32_t RunTransfer(uint16_t command, int16_t hostLines, const char* dataFile, const char* settingsFile,
                    HWND hostWnd);
// Everything between opening and closing the port; called by RunTransfer.
void RunOnPort();
