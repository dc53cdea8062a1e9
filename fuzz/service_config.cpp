// The shop's config for vx serve: any text as the config file. A refusal
// (ConfigError) is a good answer; any other exception is a fault. The
// folders are not looked at, so the fuzzer makes none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "service/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    serve::ParseConfig(text, "/nonexistent-vx-fuzz/shop.toml", false);
  } catch (const serve::ConfigError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\n==fuzz== not a ConfigError: %s\n", e.what());
    std::abort();
  }
  return 0;
}
