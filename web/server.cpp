// The page's HTTP server on civetweb; see server.h. civetweb parses HTTP and
// owns the sockets and threads; every request is answered from its
// begin_request callback, so civetweb itself serves no file.
#include "web/server.h"

#include <civetweb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace web {

namespace {

// Readers at once; the threads beyond them stay free for actions.
constexpr int kMostStreams = 16;
// With 16 streams at most, 24 threads leave 8 for other requests.
constexpr const char* kThreads = "24";
// This is Wait's timeout: after 15 s with no change a stream writes a comment line, and a failed
// write ends it.
constexpr int kKeepAliveMs = 15000;
constexpr int kStreamPauseMs = 200;

// An absent header becomes empty.
std::string Header(const mg_connection* conn, const char* name) {
  const char* v = mg_get_header(conn, name);
  return v ? v : "";
}

void Say(const std::string& text) { fprintf(stderr, "vx serve: page: %s\n", text.c_str()); }

// True only when every byte went out.
bool WriteText(mg_connection* conn, const std::string& text) {
  return mg_write(conn, text.data(), text.size()) == int(text.size());
}

// Sends a whole answer to r; a refusal is also told to the journal.
void Answer(mg_connection* conn, const Request& r, const Response& out, bool closeAfter) {
  // The path is cut to 200 characters for the journal line.
  if (out.status >= 400)
    Say(r.remote + " " + r.method + " " + r.path.substr(0, 200) + ": " + std::to_string(out.status) + " " +
        out.why);
  mg_response_header_start(conn, out.status);
  mg_response_header_add(conn, "Content-Type", out.type.c_str(), -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(out.body.size()).c_str(), -1);
  for (const auto& [name, value] : out.headers) mg_response_header_add(conn, name.c_str(), value.c_str(), -1);
  if (closeAfter) mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
  // HEAD gets the same headers, Content-Length included, but no body.
  if (r.method != "HEAD") mg_write(conn, out.body.data(), out.body.size());
}

}  // namespace

// The options list ends with nullptr. civetweb writes its reason into text; when text stays empty,
// a generic reason is used.
bool PageServer::Start(const std::string& listen, std::string* why) {
  mg_init_library(0);
  mg_callbacks cb{};
  cb.begin_request = &PageServer::Begin;
  cb.log_message = &PageServer::Message;
  const char* options[] = {"listening_ports",    listen.c_str(), "num_threads", kThreads,
                           "request_timeout_ms", "30000",        nullptr};
  mg_init_data init{};
  init.callbacks = &cb;
  init.user_data = this;
  init.configuration_options = options;
  mg_error_data err{};
  char text[256] = "";
  err.text = text;
  err.text_buffer_size = sizeof text;
  ctx_ = mg_start2(&init, &err);
  if (!ctx_) {
    *why = "cannot serve the page on " + listen + ": " + (text[0] ? text : "civetweb did not start");
    mg_exit_library();
    return false;
  }
  return true;
}

// Closing the hub first makes every stream's Wait return false, so those threads end before
// mg_stop. ctx_ set to null makes the destructor's call do nothing.
void PageServer::Stop() {
  if (!ctx_) return;
  hub_->Close();
  mg_stop(ctx_);
  ctx_ = nullptr;
  mg_exit_library();
}

// Returning 1 marks the message as handled by Say.
int PageServer::Message(const mg_connection*, const char* text) {
  Say(text);
  return 1;
}

// user_data is the PageServer given in Start. Only a GET of /api/events streams; any other method
// on that path goes to the Api.
int PageServer::Begin(mg_connection* conn) {
  auto* self = static_cast<PageServer*>(mg_get_user_data(mg_get_context(conn)));
  const mg_request_info* ri = mg_get_request_info(conn);
  const char* path = ri->local_uri_raw ? ri->local_uri_raw : ri->local_uri;
  if (path && strcmp(path, "/api/events") == 0 && strcmp(ri->request_method, "GET") == 0)
    self->Stream(conn);
  else
    self->Serve(conn);
  return 1;
}

void PageServer::Serve(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  Request r;
  r.method = ri->request_method ? ri->request_method : "";
  r.path = ri->local_uri_raw ? ri->local_uri_raw : ri->local_uri ? ri->local_uri : "";
  r.query = ri->query_string ? ri->query_string : "";
  r.remote = ri->remote_addr;
  r.cookie = Header(conn, "Cookie");
  r.csrf = Header(conn, "X-CSRF-Token");
  bool closeAfter = false;
  // A declared length over the limit is refused without reading. An unknown length (-1) falls
  // through to the loop, which enforces the same cap.
  if (ri->content_length > 0 && uint64_t(ri->content_length) > limit_) {
    // Not read: the connection closes after the answer.
    r.bodyTooLarge = true;
    closeAfter = true;
  } else if (r.method == "POST" || r.method == "PUT") {
    std::vector<char> buf(65536);  // civetweb's threads have small stacks
    int n;
    while ((n = mg_read(conn, buf.data(), buf.size())) > 0) {
      // The check comes before the append, so the body never passes limit_. For example, with a
      // limit of 100000, a second 65536-byte chunk (131072 in total) drops the whole body.
      if (r.body.size() + size_t(n) > limit_) {
        r.body.clear();
        r.bodyTooLarge = true;
        closeAfter = true;
        break;
      }
      r.body.append(buf.data(), size_t(n));
    }
  }
  // civetweb's threads have stacks of 100 KB; the answer (SQLite, the
  // JSON, a file's bytes) is made on a thread with the usual stack.
  Response out;
  try {
    // join waits for Handle to finish, so the captures by reference stay valid. A thread that
    // cannot start yields a 503.
    std::thread([&] { out = api_->Handle(r); }).join();
  } catch (const std::system_error& e) {
    out = Refuse(503, std::string("the service cannot start a thread for the request: ") + e.what());
  }
  Answer(conn, r, out, closeAfter);
}

void PageServer::Stream(mg_connection* conn) {
  // The count goes up before the check, so two requests arriving together cannot both become the
  // 16th. The 17th takes its increment back and is refused.
  if (++streams_ > kMostStreams) {
    --streams_;
    const mg_request_info* ri = mg_get_request_info(conn);
    Request r;
    r.method = "GET", r.path = "/api/events", r.remote = ri->remote_addr;
    Answer(conn, r, Refuse(503, "too many pages are open; close one"), false);
    return;
  }
  mg_response_header_start(conn, 200);
  mg_response_header_add(conn, "Content-Type", "text/event-stream", -1);
  mg_response_header_add(conn, "Cache-Control", "no-store", -1);
  mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
  mg_response_header_send(conn);
  hub_->Watch();
  // This differs from the hub's initial state, so the first write carries both the machines and
  // the log events.
  Hub::Seen seen{0, -1};
  bool open = true;
  while (open) {
    Hub::Seen before = seen;
    std::string json;
    open = hub_->Wait(&seen, &json, kKeepAliveMs);
    if (!open) break;
    std::string out;
    if (seen.version != before.version) out += "event: machines\ndata: " + json + "\n\n";
    if (seen.logId != before.logId)
      out += "event: log\ndata: {\"newest\":" + std::to_string(seen.logId) + "}\n\n";
    // A comment line that browsers ignore. It exists only so a closed connection shows up as a
    // failed write.
    if (out.empty()) out = ": still here\n\n";
    if (!WriteText(conn, out)) break;
    // Changes that come meanwhile go out together after the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(kStreamPauseMs));
  }
  // Reached on every exit after the headers, so the watcher count and stream count return to where
  // they were.
  hub_->Unwatch();
  --streams_;
}

}  // namespace web
