// The page's HTTP server: civetweb's threads carry each request to the Api,
// except the live stream (/api/events, server-sent events), which a thread
// holds open and feeds from the hub: the machines' view when it changes
// (at most five times a second) and the newest log row's id, with a comment
// line every 15 s so a closed browser is noticed.
#pragma once
#include <atomic>
#include <string>

#include "web/api.h"
#include "web/hub.h"

struct mg_context;
struct mg_connection;

namespace web {

class PageServer {
 public:
  PageServer(Api* api, Hub* hub, uint64_t uploadLimitBytes)
      : api_(api), hub_(hub), limit_(uploadLimitBytes) {}
  ~PageServer() { Stop(); }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listens on "ADDRESS:PORT"; false with why when it cannot.
  bool Start(const std::string& listen, std::string* why);
  // Ends the streams, then every thread; the hub is closed by then.
  void Stop();

 private:
  static int Begin(mg_connection* conn);
  static int Message(const mg_connection* conn, const char* text);
  void Stream(mg_connection* conn);
  void Serve(mg_connection* conn);

  Api* api_;
  Hub* hub_;
  uint64_t limit_;
  mg_context* ctx_ = nullptr;
  std::atomic<int> streams_{0};
};

}  // namespace web
