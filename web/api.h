// The page's HTTP requests, apart from the server that carries them: a
// request in (method, path already percent-decoded, raw query, the few
// headers that matter, the body), a response out. Reading is open; what
// changes something (send, upload, cancel, sign-out) needs the session
// cookie and its CSRF token. Names in paths are plain names looked up
// inside the configured folders only. Every refusal is a 4xx with a JSON
// {"error": ...} a person can read, and a line for the journal.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/config.h"
#include "web/hub.h"

namespace web {

struct Request {
  std::string method;  // GET, POST ...
  std::string path;    // decoded, as sent: "/api/machines/mill-3/programs"
  std::string query;   // raw, after '?'
  std::string remote;  // the peer's address
  std::string cookie;  // the Cookie header
  std::string csrf;    // the X-CSRF-Token header
  std::string body;
  bool bodyTooLarge = false;  // its Content-Length passed the limit; body is empty
};

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string why;  // a refusal's reason, for the journal
};

// Signed-in browsers: a random session id (the cookie) and its CSRF token,
// forgotten after 12 hours without use; at most 64 at a time, the least
// recently used going first.
class Sessions {
 public:
  // The new session's cookie value and CSRF token.
  std::pair<std::string, std::string> Open(double nowS);
  // The CSRF token of the session the cookie names, or empty.
  std::string Csrf(const std::string& sessionId, double nowS);
  void Drop(const std::string& sessionId);

 private:
  struct Entry {
    std::string csrf;
    double lastUseS = 0;
  };
  std::mutex mu_;
  std::map<std::string, Entry> open_;
};

struct ApiOptions {
  serve::WebConfig web;
  std::string logPath;
  std::string tapeDir;  // where tape pictures are made and kept
  std::string vxPath;   // vx itself, for vx tape
  int keepBackups = 0;  // as the config's keep_backups, for an upload that replaces a program
};

class Api {
 public:
  Api(ApiOptions options, Hub* hub);
  Response Handle(const Request& r);
  // Seconds of the wall clock; tests may set their own.
  void SetClock(double (*now)()) { now_ = now; }

 private:
  Response Route(const Request& r, const std::vector<std::string>& parts);
  Response Session(const Request& r);
  Response Login(const Request& r);
  Response Logout(const Request& r);
  Response Log(const Request& r);
  Response LogFile(const Request& r, const std::string& id);
  Response Programs(const PageMachine& m);
  Response Program(const Request& r, const PageMachine& m, const std::string& name);
  Response Tape(const PageMachine& m, const std::string& name);
  Response Upload(const Request& r, const PageMachine& m);
  Response Send(const Request& r, const PageMachine& m);
  Response Cancel(const Request& r, const PageMachine& m);
  // Whether the request carries a live session and its CSRF token; else the refusal.
  bool Allowed(const Request& r, Response* refusal);

  ApiOptions o_;
  Hub* hub_;
  Sessions sessions_;
  double (*now_)();
  std::mutex loginMu_;
  std::map<std::string, double> lastFailureS_;  // by address: one try a second after a failure
  std::mutex tapeMu_;                           // one tape at a time: each runs a whole send
};

// "a=1&b=x%20y" -> its value for key, percent- and plus-decoded; empty when absent.
std::string QueryValue(const std::string& query, const std::string& key);
// A refusal: status with {"error": text}.
Response Refuse(int status, const std::string& text);

}  // namespace web
