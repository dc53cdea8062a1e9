// The host link's frame reader fed any byte stream, over a real connection:
// the target listens where the link looks for the host window 1A2B (in a
// runtime directory of its own), lets the link connect, writes the input as
// the host's side of the stream and closes that side. The program asks the
// host one question after another (SEND frames, as HM_GET_TEXT does), so
// REPLY frames find a request waiting, until the link is lost: by the end of
// the stream or by a frame that breaks the rules. POSTs go to the window
// layer's queue, which is emptied at the end. The reader itself is unchanged;
// this file is the whole seam.
//
// Beyond the sanitizers: every wait ends, no reply is longer than 4096 bytes,
// no more replies come than the stream can hold, and the link ends lost.
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/linux/hostlink.h"
#include "platform/linux/window_layer.h"
#include "platform/window.h"

namespace {

constexpr uint16_t kHostHandle = 0x1A2B;
char runtimeDir[] = "/tmp/varnolix-fuzz-XXXXXX";
struct sockaddr_un endpoint {};
int listener = -1;
hostlink::Reply reply;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "\n==fuzz== %s\n", what);
  abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

void RemoveEndpoint() {
  unlink(endpoint.sun_path);
  rmdir(runtimeDir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Check(mkdtemp(runtimeDir) != nullptr, "no runtime directory for the fuzz run");
  setenv("VARNOLIX_RUNTIME_DIR", runtimeDir, 1);
  endpoint.sun_family = AF_UNIX;
  Check(hostlink::EndpointPath(kHostHandle, endpoint.sun_path, sizeof endpoint.sun_path),
        "the endpoint path does not fit");
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(listener >= 0 &&
            bind(listener, reinterpret_cast<struct sockaddr*>(&endpoint), sizeof endpoint) == 0 &&
            listen(listener, 4) == 0,
        "cannot listen as the host");
  atexit(RemoveEndpoint);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WindowLayerReset();
  Check(hostlink::Open(kHostHandle), "the link did not connect to the host");
  const int host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  Check(host >= 0, "the host did not accept the link");
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(host, data + done, size - done);
    Check(n > 0, "writing the host's stream failed");
    done += size_t(n);
  }
  shutdown(host, SHUT_WR);

  hostlink::FrameHeader ask{};
  ask.kind = hostlink::kSend;
  ask.version = hostlink::kVersion;
  ask.msg = hostproto::kGetText;
  ask.wParam = 1169;
  size_t replies = 0;
  while (hostlink::Request(ask, nullptr, &reply)) {
    ++replies;
    Check(reply.length <= hostlink::kMaxPayload, "a reply is longer than 4096 bytes");
    Check(replies * hostlink::kHeaderBytes <= size, "more replies than the stream holds");
  }
  Check(hostlink::State() == hostlink::LinkState::kLost, "the link is not lost after the host's end");

  MSG msg;
  for (int i = 0; i < 1000 && PeekMessage(&msg, 0, 0, 0, PM_REMOVE); ++i) {
  }
  close(host);
  return 0;
}
