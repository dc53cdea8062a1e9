// The service's reading of a received program: any bytes as a punched
// program, for its number, as a request, and cut at the block a request
// names. Nothing may crash, and the cut program is never longer than the
// program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/naming.h"
#include "service/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string number = serve::ProgramNumber(text);
  if (number.find_first_not_of("0123456789") != std::string::npos) std::abort();
  serve::Request r = serve::ParseRequest(text, serve::RequestForm{});
  std::string block = r.block.empty() ? "N" + number : r.block;
  std::string cut;
  if (serve::FromBlock(text, block, &cut) && cut.size() > text.size()) {
    std::fprintf(stderr, "the program from %s is longer than the program\n", block.c_str());
    std::abort();
  }
  return 0;
}
