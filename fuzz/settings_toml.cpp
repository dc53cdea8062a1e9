// vx's settings form: any text as a TOML settings file or profile. A refusal
// (SettingsError) is a good answer; any other exception is a fault. A form
// that is taken must survive the round trip: written out again and read back,
// it gives the same record bytes and description.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/settings_form.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n==fuzz== %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vx::ParsedSettings parsed;
  try {
    parsed = vx::ParseSettingsToml(text, "fuzz.toml");
  } catch (const vx::SettingsError&) {
    return 0;
  }

  std::vector<std::string> notes;
  const std::string written = vx::SettingsToToml(parsed.record, parsed.description, &notes);
  vx::ParsedSettings again;
  try {
    again = vx::ParseSettingsToml(written, "written.toml");
  } catch (const vx::SettingsError& e) {
    Fail("the form written for a record it read is refused", std::string(e.what()) + "\n" + written);
  }
  if (again.record != parsed.record) Fail("the round trip changed the record", written);
  if (again.description != parsed.description) Fail("the round trip changed the description", written);
  return 0;
}
