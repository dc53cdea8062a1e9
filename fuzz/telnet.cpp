// The Telnet and COM-PORT-OPTION client fed any byte stream from a server.
// The replies it owes are taken off after every byte as a socket would take
// them, except while a byte 0xF1 (Telnet's NOP) has last come, so a backlog
// also builds up.
//
// Beyond the sanitizers: no more data comes out than went in, the replies
// stay within their buffer, nothing comes out after an error, and an answer
// counted is one the stream held (each takes at least 6 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/telnet.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "\n==fuzz== %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  telnet::ComPortClient client;
  client.Start();
  size_t out = 0;
  bool hold = false;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = 0;
    bool failedBefore = client.error() != nullptr;
    if (client.Feed(data[i], &byte)) {
      ++out;
      if (failedBefore) Broken("data after an error");
    }
    if (client.pendingBytes() > telnet::PENDING_MAX_BYTES) Broken("replies past their buffer");
    hold = data[i] == 0xF1 ? !hold : hold;
    if (!hold) client.Consume(client.pendingBytes());
  }
  if (out > size) Broken("more data than input");
  uint32_t answers = 0;
  for (uint8_t c = 0; c < telnet::COMMAND_COUNT; ++c) answers += client.answers(c);
  if (answers * 6 > size) Broken("more answers than the stream holds");
  return 0;
}
