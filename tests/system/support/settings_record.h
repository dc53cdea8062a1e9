// Settings records for tests and fuzz targets: the 276-byte record of
// control/state.h in its current layout, filled with plain defaults that a
// test changes field by field before writing it. The one place that says
// what a plain record holds: the system tests write it for the built program,
// the engine's transfer tests and the fuzz targets start from Quick().
//
//   systest::SettingsRecord settings;   // COM1, 38400 baud, 8 bits, no parity
//   settings.fields.sendMode = 2;
//   settings.Text(settings.fields.eolString, "^M^J");
//   ASSERT_TRUE(settings.Write(dir + "/mill.set"));
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "control/state.h"

namespace systest {

struct SettingsRecord {
  TransferSettings fields{};

  // Defaults: COM1 at 38400 baud, 8 data bits, no parity, one stop bit, no
  // code conversion, line mode 0 both ways, hardware handshakes on (a
  // pseudo-terminal reads CTS and DSR as on), and timeouts long enough never
  // to end a test by themselves: 30 s to transmit, 60 s for XON and idle.
  SettingsRecord() {
    fields.layoutMagic = SETTINGS_MAGIC;
    fields.port = 0;
    fields.baud = 5;
    fields.parity = 2;
    fields.stopBits = 1;
    fields.dataBitsCode = 4;
    fields.lineCodeSet = 2;
    fields.txTimeout = 30 * 18;  // ticks
    fields.xoffTimeout = 60;     // seconds in the file
    fields.idleTimeout = 60;     // seconds in the file
  }

  // For the doubles: 9600 baud, no CTS or DSR handshake, and timeouts that
  // end a wait within seconds of fake time (idle and XOFF 1 s, transmit 5
  // ticks).
  static SettingsRecord Quick() {
    SettingsRecord r;
    r.fields.baud = 3;
    r.fields.handshakeOff = 0x03;
    r.fields.idleTimeout = 1;  // seconds in the file
    r.fields.xoffTimeout = 1;  // seconds in the file
    r.fields.txTimeout = 5;    // ticks
    return r;
  }

  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(&fields), sizeof fields); }

  // Puts a text of at most 15 characters into a 16-byte string field.
  static void Text(char (&field)[16], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
  }

  bool Write(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(&fields, sizeof fields, 1, file) == 1;
    return std::fclose(file) == 0 && written;
  }
};

static_assert(sizeof(TransferSettings) == 276);

}  // namespace systest
