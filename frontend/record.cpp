// Field table and layout rules of the settings record; see record.h.
#include "frontend/record.h"

#include <cstddef>
#include <cstring>

namespace vx {

namespace {

// clang-format off
#define FIELD(member, width) \
  RecordField { #member, uint16_t(offsetof(TransferSettings, member)), width, \
                uint8_t(sizeof(TransferSettings::member) / (width)) }
// clang-format on

const std::vector<RecordField> fields = {
    FIELD(baudPair, 2),      FIELD(unusedPair, 2),     FIELD(stopPair, 2),          FIELD(dataBitsPair, 2),
    FIELD(codeSetPair, 2),   FIELD(legacySendMode, 2), FIELD(legacyReceiveMode, 2), FIELD(portPair, 2),
    FIELD(softFlow, 2),      FIELD(charDelay, 2),      FIELD(feedCount, 2),         FIELD(feedMark, 1),
    FIELD(rxStartString, 1), FIELD(rxEndString, 1),    FIELD(txStartString, 1),     FIELD(eolString, 1),
    FIELD(txEndString, 1),   FIELD(headerText, 1),     FIELD(padChar, 2),           FIELD(txTimeout, 2),
    FIELD(displayFlags, 2),  FIELD(sendFlags, 2),      FIELD(layoutMagic, 4),       FIELD(port, 2),
    FIELD(baud, 2),          FIELD(parity, 1),         FIELD(stopBits, 1),          FIELD(dataBitsCode, 1),
    FIELD(lineCodeSet, 1),   FIELD(handshakeOff, 1),   FIELD(unused9B, 1),          FIELD(xoffTimeout, 2),
    FIELD(receiveMode, 2),   FIELD(unusedA0, 2),       FIELD(rxStartCopy, 1),       FIELD(rxEndCopy, 1),
    FIELD(idleTimeout, 2),   FIELD(sendMode, 2),       FIELD(unusedC6, 2),          FIELD(txStartCopy, 1),
    FIELD(eolCopy, 1),       FIELD(txEndCopy, 1),      FIELD(headerCopy, 1),        FIELD(charDelayCopy, 2),
    FIELD(feedCountCopy, 2), FIELD(feedMarkCopy, 2),   FIELD(padCharCopy, 2),       FIELD(echoOptions, 2),
    FIELD(sendFlagsCopy, 2),
};
#undef FIELD

// For names written in this file; abort() stops vx at once on a misspelt name rather than reading
// the wrong bytes.
const RecordField& Field(const char* name) {
  const RecordField* f = FindRecordField(name);
  // Only our own code names fields by literal; a miss is our mistake.
  if (!f) abort();
  return *f;
}

}  // namespace

// Entries keep the order written above; each count is the member's size over its width.
const std::vector<RecordField>& RecordFields() { return fields; }

// A linear search by exact name; nullptr for an unknown name, which callers passing user input
// must check.
const RecordField* FindRecordField(const std::string& name) {
  for (const RecordField& f : fields)
    if (name == f.name) return &f;
  return nullptr;
}

// Element i starts at offset + i*width; bytes are read from the highest address down, so the first
// byte is least significant: 0x34 0x12 gives 0x1234.
uint32_t GetField(const RecordBytes& rec, const RecordField& f, int i) {
  uint32_t v = 0;
  // Callers keep i below f.count.
  size_t at = f.offset + size_t(i) * f.width;
  for (int b = f.width - 1; b >= 0; --b) v = (v << 8) | rec[at + b];
  return v;
}

void SetField(RecordBytes& rec, const RecordField& f, uint32_t value, int i) {
  size_t at = f.offset + size_t(i) * f.width;
  // Low byte first; bits above the width are dropped, so 0x12345 in a 2-byte field stores 0x2345.
  for (int b = 0; b < f.width; ++b) rec[at + b] = uint8_t(value >> (8 * b));
}

uint32_t GetField(const RecordBytes& rec, const char* name, int i) { return GetField(rec, Field(name), i); }

void SetField(RecordBytes& rec, const char* name, uint32_t value, int i) {
  SetField(rec, Field(name), value, i);
}

// strnlen stops at count, so a field with no NUL yields all count bytes.
std::string GetText(const RecordBytes& rec, const char* name) {
  const RecordField& f = Field(name);
  const char* p = reinterpret_cast<const char*>(rec.data() + f.offset);
  return std::string(p, strnlen(p, f.count));
}

void SetText(RecordBytes& rec, const char* name, const std::string& text) {
  const RecordField& f = Field(name);
  std::memset(rec.data() + f.offset, 0, f.count);
  // At most count-1 bytes are copied, so at least one NUL always follows; longer text is cut.
  std::memcpy(rec.data() + f.offset, text.data(), std::min<size_t>(text.size(), f.count - 1));
}

LoadedRecord LoadRecordBytes(const std::vector<uint8_t>& file) {
  LoadedRecord r;
  r.fileSize = file.size();
  // Longer files are cut to SETTINGS_SIZE, shorter ones leave the rest of the zero-filled array;
  // fileSize keeps the true size.
  size_t n = std::min<size_t>(file.size(), SETTINGS_SIZE);
  std::memcpy(r.bytes.data(), file.data(), n);
  // A shorter file is never current, even if the bytes it has hold the signature.
  r.current = n == SETTINGS_SIZE && GetField(r.bytes, "layoutMagic") == SETTINGS_MAGIC;
  return r;
}

RecordBytes ConvertLegacy(const RecordBytes& legacy, std::vector<std::string>& notes, int direction) {
  RecordBytes rec = legacy;
  // The element of each pair for the direction; say so when the other differs.
  // Port and baud are read whole, the others by their low byte.
  static const struct {
    const char* name;
    uint32_t mask;
  } pairs[] = {{"portPair", 0xFFFF},
               {"baudPair", 0xFFFF},
               {"stopPair", 0xFF},
               {"dataBitsPair", 0xFF},
               {"codeSetPair", 0xFF}};
  for (auto& p : pairs) {
    // Masked so that only the part each field is read by counts: a difference in the high byte of
    // stopPair alone raises no note.
    uint32_t s = GetField(rec, p.name, 0) & p.mask, r = GetField(rec, p.name, 1) & p.mask;
    if (s != r)
      notes.push_back(std::string(p.name) + " differs for sending (" + std::to_string(s) +
                      ") and receiving (" + std::to_string(r) + "); the " +
                      (direction ? "receiving" : "sending") + " value is kept");
  }
  // Any nonzero direction means receive.
  int d = direction ? 1 : 0;
  SetField(rec, "port", GetField(rec, "portPair", d));
  SetField(rec, "baud", GetField(rec, "baudPair", d));
  // stopPair 1 gives stopBits 2 and 0 gives 0; FillDerived maps 2 back to 1 and everything else to
  // 0.
  SetField(rec, "stopBits", uint8_t(2 * (GetField(rec, "stopPair", d) & 0xFF)));
  // A pair value of 7 becomes dataBitsCode 8; FillDerived subtracts the one again.
  SetField(rec, "dataBitsCode", uint8_t((GetField(rec, "dataBitsPair", d) & 0xFF) + 1));
  SetField(rec, "lineCodeSet", GetField(rec, "codeSetPair", d) & 0xFF);
  // The current layout keeps both timeouts in whole seconds.
  uint32_t seconds = GetField(rec, "txTimeout") / 18;
  SetField(rec, "xoffTimeout", seconds);
  SetField(rec, "idleTimeout", seconds);
  SetField(rec, "receiveMode", GetField(rec, "legacyReceiveMode"));
  SetField(rec, "sendMode", GetField(rec, "legacySendMode"));
  SetField(rec, "echoOptions", GetField(rec, "displayFlags"));
  // FillDerived rebuilds both elements of each pair from the chosen direction, so the other
  // direction's values are gone from the result.
  FillDerived(rec);
  return rec;
}

// Every derived field is overwritten from the current fields, so those must be set before this
// runs.
void FillDerived(RecordBytes& rec) {
  SetField(rec, "layoutMagic", SETTINGS_MAGIC);
  for (int d = 0; d < 2; ++d) {
    SetField(rec, "portPair", GetField(rec, "port"), d);
    SetField(rec, "baudPair", GetField(rec, "baud"), d);
    // Any stopBits other than 2 writes 0.
    SetField(rec, "stopPair", GetField(rec, "stopBits") == 2 ? 1 : 0, d);
    // The uint8_t cast makes a dataBitsCode of 0 wrap to 255.
    SetField(rec, "dataBitsPair", uint8_t(GetField(rec, "dataBitsCode") - 1), d);
    SetField(rec, "codeSetPair", GetField(rec, "lineCodeSet"), d);
    SetField(rec, "unusedPair", 0, d);
  }
  SetField(rec, "legacySendMode", GetField(rec, "sendMode"));
  SetField(rec, "legacyReceiveMode", GetField(rec, "receiveMode"));
  SetField(rec, "unused9B", 0);
  SetField(rec, "unusedA0", 0);
  SetField(rec, "unusedC6", 0);
  static const char* const copies[][2] = {
      {"rxStartString", "rxStartCopy"}, {"rxEndString", "rxEndCopy"}, {"txStartString", "txStartCopy"},
      {"eolString", "eolCopy"},         {"txEndString", "txEndCopy"}, {"headerText", "headerCopy"},
  };
  for (auto& c : copies) {
    const RecordField& from = Field(c[0]);
    const RecordField& to = Field(c[1]);
    // Copies the original's full count bytes, its NULs included.
    std::memcpy(rec.data() + to.offset, rec.data() + from.offset, from.count);
  }
  SetField(rec, "charDelayCopy", GetField(rec, "charDelay"));
  SetField(rec, "feedCountCopy", GetField(rec, "feedCount"));
  // The two 1-byte feedMark elements go into one 16-bit copy, element 0 low: marks 0x41 and 0 give
  // 0x0041.
  SetField(rec, "feedMarkCopy", GetField(rec, "feedMark", 0) | GetField(rec, "feedMark", 1) << 8);
  uint32_t pad = GetField(rec, "padChar");
  // A nonzero pad is stored with bit 8 set, so pad 0x2A gives 0x012A; no pad gives 0.
  SetField(rec, "padCharCopy", pad ? (pad | 0x0100) : 0);
  SetField(rec, "sendFlagsCopy", GetField(rec, "sendFlags"));
}

}  // namespace vx
