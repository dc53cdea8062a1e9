// The settings record as vx sees it: a table of its fields by name, offset and
// width, the test that tells the current layout from the legacy one, the
// legacy-to-current conversion, and the fields that a current record derives
// from others (the legacy pairs and the copies). vx never runs the engine: it
// only reads and writes the bytes that the engine will load.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "control/state.h"

namespace vx {

using RecordBytes = std::array<uint8_t, SETTINGS_SIZE>;

// One field of TransferSettings. count > 1 for arrays (pairs, strings, feedMark).
struct RecordField {
  const char* name;  // as the record spells it (TransferSettings member)
  uint16_t offset;
  uint8_t width;  // bytes per element: 1, 2 or 4
  uint8_t count;  // elements
};

const std::vector<RecordField>& RecordFields();
const RecordField* FindRecordField(const std::string& name);

// Reads or writes element i of a field as an unsigned little-endian number.
uint32_t GetField(const RecordBytes& rec, const RecordField& f, int i = 0);
void SetField(RecordBytes& rec, const RecordField& f, uint32_t value, int i = 0);
uint32_t GetField(const RecordBytes& rec, const char* name, int i = 0);
void SetField(RecordBytes& rec, const char* name, uint32_t value, int i = 0);

// A 16-byte string field up to its NUL (at most 16 bytes when there is none).
std::string GetText(const RecordBytes& rec, const char* name);
// Stores text (at most 15 bytes) and zero-fills the rest of the field.
void SetText(RecordBytes& rec, const char* name, const std::string& text);

// A file's bytes as the engine takes them: the first 276 bytes, zero-filled
// when shorter; current when all 276 are there and the signature matches.
struct LoadedRecord {
  RecordBytes bytes{};
  bool current = false;
  size_t fileSize = 0;
};
LoadedRecord LoadRecordBytes(const std::vector<uint8_t>& file);

// Turns a legacy record into the current layout as the engine would prepare
// it for one direction (0 send, 1 receive: that element of each pair), with
// both timeouts in whole seconds, then fills the derived fields. Notes name
// the pairs whose other element is lost.
RecordBytes ConvertLegacy(const RecordBytes& legacy, std::vector<std::string>& notes, int direction = 0);

// Sets the signature, the legacy pairs and modes from the current fields and
// the copies from their originals, and clears the unused fields: the record a
// current-layout writer produces from the fields that matter.
void FillDerived(RecordBytes& rec);

}  // namespace vx
