// The settings record load: any bytes as the settings file, read the way the
// transfer driver reads it (the first 276 bytes over a zeroed record) and
// prepared for a send and for a receive. Beyond the sanitizers it checks what
// the rest of the program relies on: every string field ends inside its 16
// bytes, and the preparation writes only the fields it converts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/reset.h"
#include "control/settings.h"
#include "control/state.h"
#include "fuzz/fake_program.h"

namespace {

constexpr size_t kStringFields[] = {
    offsetof(TransferSettings, rxStartString), offsetof(TransferSettings, rxEndString),
    offsetof(TransferSettings, txStartString), offsetof(TransferSettings, eolString),
    offsetof(TransferSettings, txEndString),   offsetof(TransferSettings, headerText),
    offsetof(TransferSettings, rxStartCopy),   offsetof(TransferSettings, rxEndCopy),
    offsetof(TransferSettings, txStartCopy),   offsetof(TransferSettings, eolCopy),
    offsetof(TransferSettings, txEndCopy),     offsetof(TransferSettings, headerCopy)};

bool IsStringByte(size_t offset) {
  for (size_t field : kStringFields) {
    if (offset >= field && offset < field + 16) return true;
  }
  return false;
}

// Bytes a current record may see changed: the two timeouts and the string
// terminators.
bool CurrentMayChange(size_t offset) {
  auto within = [offset](size_t field, size_t width) { return offset >= field && offset < field + width; };
  return within(offsetof(TransferSettings, xoffTimeout), 2) ||
         within(offsetof(TransferSettings, idleTimeout), 2) || IsStringByte(offset);
}

void Prepare(const uint8_t* data, size_t size, int16_t direction) {
  ResetEngine();
  transferState.direction = direction;
  const size_t bytesRead = size < SETTINGS_SIZE ? size : SETTINGS_SIZE;
  std::memcpy(&transferSettings, data, bytesRead);
  uint8_t before[SETTINGS_SIZE];
  std::memcpy(before, &transferSettings, sizeof before);

  PrepareSettings(int32_t(bytesRead));

  const auto* after = reinterpret_cast<const uint8_t*>(&transferSettings);
  for (size_t field : kStringFields) {
    fuzz::Check(std::memchr(after + field, 0, 16) != nullptr, "a string field has no NUL in its 16 bytes");
  }
  const bool current = bytesRead == SETTINGS_SIZE && transferSettings.layoutMagic == SETTINGS_MAGIC;
  for (size_t i = 0; i < SETTINGS_SIZE; ++i) {
    if (after[i] == before[i]) continue;
    if (current) {
      fuzz::Check(CurrentMayChange(i), "preparing a current record changed a field it must keep");
    } else {
      // The legacy part and the fields the conversion leaves alone stay.
      fuzz::Check(i >= offsetof(TransferSettings, port) || IsStringByte(i),
                  "converting a legacy record changed its legacy part");
      fuzz::Check(i != offsetof(TransferSettings, parity) && i != offsetof(TransferSettings, handshakeOff),
                  "converting a legacy record changed parity or handshakeOff");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare(data, size, 0);
  Prepare(data, size, 1);
  return 0;
}
