// The page's requests; see api.h. Paths are split into plain segments first:
// an empty, "." or ".." segment never reaches a handler, and every name a
// handler takes must be a plain name that stays inside its folder once links
// are followed.
#include "web/api.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "frontend/program.h"
#include "frontend/settings_file.h"
#include "service/naming.h"
#include "service/request.h"
#include "service/sha256.h"
#include "service/token.h"
#include "service/translog.h"
#include "web/assets.h"
#include "web/view.h"

namespace web {

namespace {

// Login sets this cookie to the session id, Logout empties it, and Allowed and Session read it
// back through CookieValue.
constexpr const char* kCookie = "vx_session";
// 12 hours, the same 43200 seconds as the cookie's Max-Age in Login. A session unused for longer
// is dropped by the sweep in Sessions::Open or when Sessions::Csrf next looks it up.
constexpr double kSessionIdleS = 12 * 3600;
// Sessions::Open evicts the least recently used sessions until fewer than 64 remain before it adds
// one, so no more than 64 are ever open.
constexpr size_t kMostSessions = 64;
// Log shows 50 rows unless the limit parameter asks for a number from 1 to 200.
constexpr int kLogPageRows = 50, kMostLogPageRows = 200;
// Programs stops collecting names at 5000. Names come in readdir order, and the cut happens before
// sorting, so which names survive depends on the folder, not on the alphabet.
constexpr size_t kMostListed = 5000;
// 64 << 20 is 67108864 bytes. ReadFile refuses anything larger, which caps every program, log file
// and tape SVG that is read here.
constexpr uint64_t kLargestShown = 64u << 20;  // as the service's largest send
// The tape of a program's beginning: a picture of a whole long program is
// too large to open, and drawing one runs a whole send.
constexpr size_t kTapeBytes = 4096;
// RunFor kills a tape drawing that has run for 20 seconds.
constexpr int kTapeWaitMs = 20000;
// How long Send and Cancel wait in hub_->Ask for the hub's reply.
constexpr int kAskMs = 5000;
// A sign-in or a send asks in a few words; more is not parsed.
constexpr size_t kLargestAsk = 4096;

// Serializes compactly, with no indent. With error_handler_t::replace, invalid UTF-8 in a string,
// such as a file name, becomes U+FFFD instead of throwing out of the handler.
Response Json(int status, const nlohmann::json& j) {
  Response r;
  r.status = status;
  r.body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

// The value 0 to 15 of one hex digit of either case, or -1 when the character is not a hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-style decoding: '+' becomes a space and %hh becomes one byte. A '%' without two hex digits
// after it is kept as it is. Example: "a%2Fb+c" gives "a/b c". The result can hold any byte, so
// callers check names after decoding.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The segments of a path; false when one is empty (but the last), "." or "..".
bool Segments(const std::string& path, std::vector<std::string>* out) {
  // A path must start with '/'. "/" alone yields no segments, which Route serves as index.html.
  if (path.empty() || path[0] != '/') return false;
  size_t at = 1;
  // Using <= lets the loop look at the text after a trailing slash. In "/api/log/", the last
  // segment is empty, so it is allowed and skipped, giving {"api", "log"}. "/api//log" is refused
  // because its empty segment is not the last.
  while (at <= path.size()) {
    size_t e = path.find('/', at);
    if (e == std::string::npos) e = path.size();
    std::string seg = path.substr(at, e - at);
    // Segments are not percent-decoded, so "%2e%2e" stays a literal name here. An embedded NUL
    // would cut the name short at any C call, so it is refused.
    if (seg == "." || seg == ".." || seg.find('\0') != std::string::npos) return false;
    if (seg.empty() && e != path.size()) return false;
    if (!seg.empty()) out->push_back(seg);
    at = e + 1;
  }
  return true;
}

// Splits the Cookie header on ';', skips the leading spaces of each part and returns the text
// after the first "name=" prefix. Example: "a=1; vx_session=ab" gives "ab". It returns "" when the
// cookie is absent, and Sessions::Csrf then finds no session.
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t e = header.find(';', at);
    if (e == std::string::npos) e = header.size();
    std::string part = header.substr(at, e - at);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos && part.compare(b, name.size() + 1, name + "=") == 0)
      return part.substr(b + name.size() + 1);
    at = e + 1;
  }
  return "";
}

// realpath resolves links, "." and "..", and fails on a missing path. It returns "" then, which
// InsideFolder turns into a 404.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// folder/name when name is plain and, links followed, a regular file inside
// folder; else empty, with the status and why.
std::string InsideFolder(const std::string& folder, const std::string& name, int* status, std::string* why) {
  // The name is checked before it touches the file system, so a name with a slash or a leading dot
  // never gets resolved.
  if (!serve::PlainName(name)) {
    *status = 400;
    *why =
        "'" + name.substr(0, 100) + "' is not a plain name: letters, digits, - _ . only, not starting with .";
    return "";
  }
  // Both sides are resolved, so the comparison below is between canonical paths even when the
  // folder itself is reached through a link.
  std::string base = RealPath(folder), real = RealPath(folder + "/" + name);
  struct stat st;
  if (base.empty() || real.empty() || stat(real.c_str(), &st) != 0) {
    *status = 404;
    *why = "there is no " + name;
    return "";
  }
  // The prefix is compared with base plus "/", so folder "/srv/p" does not accept "/srv/pq/x". A
  // link leading out of the folder, or a directory or device inside it, gives 403.
  if (real.compare(0, base.size() + 1, base + "/") != 0 || !S_ISREG(st.st_mode)) {
    *status = 403;
    *why = name + " is not a program in the folder";
    return "";
  }
  // Returns the resolved path rather than folder/name, so later opens reach the target that was
  // checked.
  return real;
}

// fstat checks the size before any reading. The MiB in the message is limit >> 20, so 67108864
// shows as "larger than 64 MiB". O_CLOEXEC keeps the descriptor out of programs that RunFor starts
// meanwhile.
bool ReadFile(const std::string& path, uint64_t limit, std::string* out, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The comma expression stores the reason and then returns false. The same pattern is used below.
  if (fd < 0) return *why = std::strerror(errno), false;
  struct stat st;
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) > limit) {
    close(fd);
    return *why = "larger than " + std::to_string(limit >> 20) + " MiB", false;
  }
  out->clear();
  std::vector<char> buf(65536);
  ssize_t n;
  // Reads 64 KiB at a time. It stops at end of file, on a read error, or once the text already
  // holds more than limit bytes, which covers a file that grew after fstat.
  while ((n = read(fd, buf.data(), buf.size())) > 0 && out->size() <= limit)
    out->append(buf.data(), size_t(n));
  // errno is saved before close can change it. n < 0 is the only read-error case.
  int err = errno;
  close(fd);
  if (n < 0) return *why = std::strerror(err), false;
  return true;
}

// "2026-12-13" as the local day's bounds in the log's UTC text.
bool DayBounds(const std::string& day, std::string* since, std::string* until) {
  int y, mo, d;
  char extra;
  // The string must be exactly 10 characters, and sscanf must fill exactly three fields. A fourth
  // field, %c, would mean trailing text. Years run from 1970 to 9999 and days from 1 to 31 in any
  // month.
  if (day.size() != 10 || sscanf(day.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &extra) != 3 || mo < 1 ||
      mo > 12 || d < 1 || d > 31 || y < 1970 || y > 9999)
    return false;
  tm t{};
  // tm_isdst = -1 lets mktime decide daylight saving time for local midnight. mktime also
  // normalizes d + 1 past the month's end, so "2025-01-31" ends at February 1. A day of 31 in a
  // 30-day month becomes the next month's 1st instead of failing.
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_isdst = -1;
  time_t start = mktime(&t);
  // The struct is reset because mktime rewrote t. Two separate calls give the real bounds of a 23-
  // or 25-hour day across a clock change.
  t = tm{};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d + 1, t.tm_isdst = -1;
  time_t end = mktime(&t);
  if (start == time_t(-1) || end == time_t(-1)) return false;
  *since = serve::UtcText(double(start));
  *until = serve::UtcText(double(end));
  return true;
}

// True for 1 to `most` ASCII digits. With 18 digits, a value stays below 10^18, so stoll cannot
// overflow long long, and the id + 1 in LogFile is also safe. With 4 digits, stoi stays at 9999 or
// below.
bool Digits(const std::string& s, size_t most) {
  return !s.empty() && s.size() <= most && s.find_first_not_of("0123456789") == std::string::npos;
}

// Runs program with args as vx runs varnolix (its own process group, signals
// unblocked and at their defaults, output into a pipe read here), waiting at
// most waitMs; its exit status, or -1. A run past the limit is killed with
// everything it started.
int RunFor(const std::string& program, const std::vector<std::string>& args, int waitMs) {
  vx::Child child;
  try {
    // Only std::runtime_error from starting the program is caught. A failed start is reported as
    // -1, like a failed run.
    child = vx::StartProgram(program, args, "", {});
  } catch (const std::runtime_error&) {
    return -1;
  }
  // Polls every 20 ms. `waited` counts sleeps, not elapsed time, so the real wait is at least
  // waitMs plus the time spent draining output.
  for (int waited = 0; !vx::Reap(child); waited += 20) {
    vx::TakeProgramLines(child);  // what it says is not kept; the pipe must not fill
    if (waited >= waitMs) {
      // The negative pid signals the whole process group that StartProgram created. The program is
      // reaped right after, so it leaves no zombie.
      kill(-child.pid, SIGKILL);
      while (!vx::Reap(child)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      vx::TakeProgramLines(child, true);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  vx::TakeProgramLines(child, true);
  // Only a normal exit gives a status. Death by a signal gives -1, which Tape treats as failure
  // like any non-zero code.
  return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
}

}  // namespace

// Splits on '&' and decodes each key and value. The first matching key wins. A key without '=' and
// an absent key both give "". Example: "name=a%20b&replace=1" with key "name" gives "a b".
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t e = query.find('&', at);
    if (e == std::string::npos) e = query.size();
    std::string part = query.substr(at, e - at);
    size_t eq = part.find('=');
    if (Decode(part.substr(0, eq)) == key) return eq == std::string::npos ? "" : Decode(part.substr(eq + 1));
    at = e + 1;
  }
  return "";
}

// The error text goes both into the JSON body {"error": ...} and into r.why for the caller.
Response Refuse(int status, const std::string& text) {
  Response r = Json(status, {{"error", text}});
  r.why = text;
  return r;
}

std::pair<std::string, std::string> Sessions::Open(double nowS) {
  // Random ids are made before the lock is taken. An empty result means the system gave no
  // randomness, and Login turns {"", ""} into a 503.
  std::string id = serve::RandomHex(32), csrf = serve::RandomHex(32);
  if (id.empty() || csrf.empty()) return {"", ""};
  std::lock_guard<std::mutex> lock(mu_);
  // Idle sessions are swept first. Then the oldest by lastUseS are evicted until there is room for
  // one more.
  for (auto it = open_.begin(); it != open_.end();)
    it = nowS - it->second.lastUseS > kSessionIdleS ? open_.erase(it) : std::next(it);
  while (open_.size() >= kMostSessions)
    open_.erase(std::min_element(open_.begin(), open_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUseS < b.second.lastUseS;
    }));
  open_[id] = {csrf, nowS};
  return {id, csrf};
}

// Expiry is lazy: an idle session is erased when it is next looked up. Each successful lookup,
// including Session's, refreshes lastUseS, so an active page never times out.
std::string Sessions::Csrf(const std::string& sessionId, double nowS) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = open_.find(sessionId);
  if (sessionId.empty() || it == open_.end()) return "";
  if (nowS - it->second.lastUseS > kSessionIdleS) {
    open_.erase(it);
    return "";
  }
  it->second.lastUseS = nowS;
  return it->second.csrf;
}

void Sessions::Drop(const std::string& sessionId) {
  std::lock_guard<std::mutex> lock(mu_);
  open_.erase(sessionId);
}

// now_ gives seconds as a double and is the only clock used for sessions and login delays.
Api::Api(ApiOptions options, Hub* hub) : o_(std::move(options)), hub_(hub), now_(serve::UnixNow) {}

Response Api::Handle(const Request& r) {
  std::vector<std::string> parts;
  Response out;
  if (!Segments(r.path, &parts))
    out = Refuse(400, "the path has an empty, '.' or '..' part: " + r.path.substr(0, 200));
  else
    out = Route(r, parts);
  // Every response, routed or refused, gets these two headers.
  out.headers.push_back({"X-Content-Type-Options", "nosniff"});
  out.headers.push_back({"Referrer-Policy", "no-referrer"});
  // rfind(prefix, 0) == 0 is a prefix test. HTML may load resources only from its own origin, plus
  // data: images. An SVG served directly gets no sources except inline styles, and is sandboxed.
  if (out.type.rfind("text/html", 0) == 0)
    out.headers.push_back(
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none';"
         " form-action 'self'"});
  else if (out.type.rfind("image/svg", 0) == 0)
    out.headers.push_back(
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"});
  // API answers and the index are never cached. parts holds any segments Segments accepted before
  // refusing a path.
  if (parts.empty() || parts[0] == "api") out.headers.push_back({"Cache-Control", "no-store"});
  return out;
}

Response Api::Route(const Request& r, const std::vector<std::string>& p) {
  bool get = r.method == "GET" || r.method == "HEAD", post = r.method == "POST";
  if (p.empty() || p[0] != "api") {
    // Page files are embedded assets found by a single-segment name. Deeper paths look up an empty
    // name.
    const Asset* a = FindAsset(p.empty() ? "index.html" : p.size() == 1 ? p[0] : "");
    if (!a) return Refuse(404, "there is no " + r.path.substr(0, 200));
    // Existence is checked before method, so an unknown file gives 404 for any method.
    if (!get) return Refuse(405, r.method + " is not for a page file");
    Response out;
    out.type = a->type;
    out.body.assign(reinterpret_cast<const char*>(a->data), a->size);
    return out;
  }
  // Read-only routes need no sign-in. Logout, Upload, Send and Cancel each call Allowed
  // themselves, and Login checks only that a token hash exists.
  size_t n = p.size();
  auto wrong = [&]() { return Refuse(405, r.method + " is not for " + r.path.substr(0, 200)); };
  if (n == 2 && p[1] == "session") return get ? Session(r) : wrong();
  if (n == 2 && p[1] == "login") return post ? Login(r) : wrong();
  if (n == 2 && p[1] == "logout") return post ? Logout(r) : wrong();
  if (n == 2 && p[1] == "machines") {
    if (!get) return wrong();
    Response out;
    out.body = hub_->MachinesJson();
    return out;
  }
  if (n == 2 && p[1] == "log") return get ? Log(r) : wrong();
  if (n == 4 && p[1] == "log" && p[3] == "file") return get ? LogFile(r, p[2]) : wrong();
  if (n >= 4 && p[1] == "machines") {
    PageMachine m;
    // The machine is looked up before the method is checked, so an unknown machine gives 404 on
    // any path below it.
    if (!hub_->FindMachine(p[2], &m)) return Refuse(404, "there is no machine " + p[2].substr(0, 100));
    if (n == 4 && p[3] == "programs") return get ? Programs(m) : post ? Upload(r, m) : wrong();
    if (n == 5 && p[3] == "programs") return get ? Program(r, m, p[4]) : wrong();
    if (n == 6 && p[3] == "programs" && p[5] == "tape.svg") return get ? Tape(m, p[4]) : wrong();
    if (n == 4 && p[3] == "send") return post ? Send(r, m) : wrong();
    if (n == 4 && p[3] == "cancel") return post ? Cancel(r, m) : wrong();
  }
  return Refuse(404, "there is no " + r.path.substr(0, 200));
}

// The checks run in order: actions enabled by a token_hash, a live session from the cookie (which
// this also refreshes), and the request's CSRF value equal to that session's value.
bool Api::Allowed(const Request& r, Response* refusal) {
  if (o_.web.tokenHash.empty()) {
    *refusal =
        Refuse(403, "this service takes no actions from the page: its [web] section has no token_hash");
    return false;
  }
  std::string csrf = sessions_.Csrf(CookieValue(r.cookie, kCookie), now_());
  if (csrf.empty()) {
    *refusal = Refuse(403, "sign in with the token first");
    return false;
  }
  if (!serve::SameText(csrf, r.csrf)) {
    *refusal = Refuse(403, "the request lacks the page's CSRF token; reload the page");
    return false;
  }
  return true;
}

Response Api::Session(const Request& r) {
  std::string csrf = sessions_.Csrf(CookieValue(r.cookie, kCookie), now_());
  // Lets a reloaded page learn whether it is signed in and recover its CSRF value, since the
  // cookie itself is HttpOnly.
  nlohmann::json j = {{"signedIn", !csrf.empty()}, {"actions", !o_.web.tokenHash.empty()}};
  if (!csrf.empty()) j["csrf"] = csrf;
  return Json(200, j);
}

Response Api::Login(const Request& r) {
  if (o_.web.tokenHash.empty())
    return Refuse(403, "this service takes no actions from the page: its [web] section has no token_hash");
  // An oversized body is parsed as "", which is discarded, so it gets the same 400 as bad JSON.
  // With allow_exceptions false, parse never throws.
  nlohmann::json body = nlohmann::json::parse(r.body.size() <= kLargestAsk ? r.body : "", nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("token") || !body["token"].is_string())
    return Refuse(400, "sign in with a JSON body {\"token\": \"...\"}");
  double now = now_();
  {
    // One try a second from an address after a failure: guessing stays slow.
    std::lock_guard<std::mutex> lock(loginMu_);
    auto it = lastFailureS_.find(r.remote);
    // The delay applies only to addresses whose last attempt failed less than one second ago.
    if (it != lastFailureS_.end() && now - it->second < 1.0)
      return Refuse(429, "too soon after a wrong token; wait a second");
  }
  if (!serve::TokenMatches(body["token"].get<std::string>(), o_.web.tokenHash)) {
    std::lock_guard<std::mutex> lock(loginMu_);
    // The table is cleared entirely once it exceeds 4096 addresses, which also forgets recent
    // failures.
    if (lastFailureS_.size() > 4096) lastFailureS_.clear();
    lastFailureS_[r.remote] = now;
    return Refuse(403, "that is not the token");
  }
  auto [id, csrf] = sessions_.Open(now);
  if (id.empty()) return Refuse(503, "the system gave no random numbers for a session");
  Response out = Json(200, {{"csrf", csrf}});
  // Max-Age 43200 matches kSessionIdleS. SameSite=Strict keeps other sites' requests from carrying
  // the cookie.
  out.headers.push_back(
      {"Set-Cookie", std::string(kCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200"});
  return out;
}

Response Api::Logout(const Request& r) {
  Response refusal;
  // Logout needs the CSRF value too, so another page cannot sign the user out.
  if (!Allowed(r, &refusal)) return refusal;
  sessions_.Drop(CookieValue(r.cookie, kCookie));
  Response out = Json(200, {{"text", "signed out"}});
  out.headers.push_back(
      {"Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"});
  return out;
}

Response Api::Log(const Request& r) {
  serve::LogFilter f;
  f.machine = QueryValue(r.query, "machine");
  f.direction = QueryValue(r.query, "direction");
  f.result = QueryValue(r.query, "result");
  std::string day = QueryValue(r.query, "day"), before = QueryValue(r.query, "before"),
              limit = QueryValue(r.query, "limit");
  // An empty filter value means no filter. Each filter that is set must be one of the listed
  // values.
  if (!f.machine.empty() && !serve::PlainName(f.machine)) return Refuse(400, "machine: not a machine's name");
  if (!f.direction.empty() && f.direction != "send" && f.direction != "receive")
    return Refuse(400, "direction: send or receive");
  static const char* kResults[] = {"ok", "unchanged", "aborted", "failed", "refused"};
  if (!f.result.empty() &&
      std::none_of(std::begin(kResults), std::end(kResults), [&](const char* k) { return f.result == k; }))
    return Refuse(400, "result: ok, unchanged, aborted, failed or refused");
  if (!day.empty() && !DayBounds(day, &f.since, &f.until)) return Refuse(400, "day: YYYY-MM-DD");
  if (!before.empty()) {
    if (!Digits(before, 18)) return Refuse(400, "before: a row's id");
    f.beforeId = std::stoll(before);
  }
  int rows = kLogPageRows;
  if (!limit.empty()) {
    // stoi is safe here because Digits allows at most 4 digits.
    if (!Digits(limit, 4) || std::stoi(limit) < 1 || std::stoi(limit) > kMostLogPageRows)
      return Refuse(400, "limit: 1 to " + std::to_string(kMostLogPageRows));
    rows = std::stoi(limit);
  }
  // Example: with rows 50, up to 51 rows are asked for. If 51 come back, more is true and the 51st
  // is dropped.
  f.limit = rows + 1;  // one more tells whether there are more
  std::vector<serve::LogRow> found;
  std::string why;
  struct stat st;
  // A log file that does not exist yet gives an empty page, not an error.
  if (stat(o_.logPath.c_str(), &st) != 0)
    return Json(200, {{"rows", nlohmann::json::array()}, {"more", false}});
  if (!serve::ReadLogNewestFirst(o_.logPath, f, &found, &why)) return Refuse(503, why);
  bool more = found.size() > size_t(rows);
  if (more) found.resize(size_t(rows));
  auto machines = hub_->Machines();
  std::string body = "{\"rows\":[";
  for (size_t i = 0; i < found.size(); ++i) {
    const serve::LogRow& row = found[i];
    bool stored = false;
    // `stored` tells the page whether a received program is still in that machine's received
    // folder, using the same checks as LogFile, so a download link works only when LogFile would
    // serve the file.
    if (row.direction == "receive" && row.result != "refused")
      for (const PageMachine& m : *machines) {
        int status;
        std::string no;
        if (m.name == row.machine) stored = !InsideFolder(m.received, row.file, &status, &no).empty();
      }
    body += (i ? "," : "") + RowJson(row, stored);
  }
  Response out;
  out.body = body + "],\"more\":" + (more ? "true" : "false") + "}";
  return out;
}

// Fetches the newest row below id + 1 and then requires its id to equal the one asked for.
// Example: "42" asks below 43. If 41 is the newest there, it gives 404. The string comparison also
// rejects "042".
Response Api::LogFile(const Request& r, const std::string& id) {
  if (!Digits(id, 18)) return Refuse(400, "a log row's id is a number");
  serve::LogFilter f;
  f.beforeId = std::stoll(id) + 1;
  f.limit = 1;
  std::vector<serve::LogRow> found;
  std::string why;
  struct stat st;
  if (stat(o_.logPath.c_str(), &st) != 0 || !serve::ReadLogNewestFirst(o_.logPath, f, &found, &why) ||
      found.empty() || std::to_string(found[0].id) != id)
    return Refuse(404, "there is no log row " + id);
  const serve::LogRow& row = found[0];
  if (row.direction != "receive")
    return Refuse(404, "row " + id + " is a send: only received programs are kept");
  PageMachine m;
  // Rows can outlive a machine that was removed from the service's settings.
  if (!hub_->FindMachine(row.machine, &m)) return Refuse(404, row.machine + " is no longer in the service");
  int status = 404;
  std::string path = InsideFolder(m.received, row.file, &status, &why);
  if (path.empty()) return Refuse(status, "row " + id + ": " + why);
  Response out;
  if (!ReadFile(path, kLargestShown, &out.body, &why)) return Refuse(500, row.file + ": " + why);
  out.type = "text/plain; charset=utf-8";
  // "yes" only when the SHA-256 of the bytes read now equals the digest stored in the row when the
  // program was received.
  out.headers.push_back({"X-Sha256-Matches", serve::Sha256Of(out.body) == row.sha256 ? "yes" : "no"});
  if (QueryValue(r.query, "download") == "1")
    out.headers.push_back({"Content-Disposition", "attachment; filename=\"" + row.file + "\""});
  return out;
}

Response Api::Programs(const PageMachine& m) {
  std::vector<std::string> names;
  if (DIR* d = opendir(m.programs.c_str())) {
    while (dirent* e = readdir(d))
      if (serve::PlainName(e->d_name) && names.size() < kMostListed) names.push_back(e->d_name);
    closedir(d);
  } else {
    // errno still holds opendir's failure at this point.
    return Refuse(503, "the program folder " + m.programs + " cannot be read: " + std::strerror(errno));
  }
  std::sort(names.begin(), names.end());
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& name : names) {
    int status;
    std::string why, path = InsideFolder(m.programs, name, &status, &why);
    struct stat st;
    // stat of the resolved path reports the size and time of a link's target.
    if (path.empty() || stat(path.c_str(), &st) != 0) continue;
    list.push_back(
        {{"name", name}, {"size", uint64_t(st.st_size)}, {"modified", serve::UtcText(double(st.st_mtime))}});
  }
  return Json(200, {{"programs", list}});
}

Response Api::Program(const Request& r, const PageMachine& m, const std::string& name) {
  int status = 404;
  std::string why, path = InsideFolder(m.programs, name, &status, &why);
  if (path.empty()) return Refuse(status, why);
  Response out;
  if (!ReadFile(path, kLargestShown, &out.body, &why)) return Refuse(500, name + ": " + why);
  out.type = "text/plain; charset=utf-8";
  // download=1 makes the browser save the file instead of showing it.
  if (QueryValue(r.query, "download") == "1")
    out.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name + "\""});
  return out;
}

Response Api::Tape(const PageMachine& m, const std::string& name) {
  int status = 404;
  std::string why, path = InsideFolder(m.programs, name, &status, &why);
  if (path.empty()) return Refuse(status, why);
  std::string content;
  if (!ReadFile(path, kLargestShown, &content, &why)) return Refuse(500, name + ": " + why);
  // Cuts at the last newline at or before byte 4096, so no partial line is drawn. Example: a
  // 10000-byte file with a newline at index 4000 keeps 4001 bytes. With no newline, it cuts hard
  // at 4096.
  if (content.size() > kTapeBytes) {
    size_t cut = content.rfind('\n', kTapeBytes);
    content.resize(cut == std::string::npos ? kTapeBytes : cut + 1);
  }
  // Kept by what it shows: the same beginning on the same machine is drawn once.
  std::string key =
      serve::Sha256Of(m.name + '\0' + content + '\0' +
                      std::string(reinterpret_cast<const char*>(m.sendRecord.data()), m.sendRecord.size()))
          .substr(0, 24);
  std::string svg = o_.tapeDir + "/" + key + ".svg";
  Response out;
  out.type = "image/svg+xml";
  // A cached drawing is served without taking the lock.
  if (ReadFile(svg, kLargestShown, &out.body, &why)) return out;
  // Only one drawing runs at a time. A second request gets 503 instead of waiting up to
  // kTapeWaitMs.
  std::unique_lock<std::mutex> lock(tapeMu_, std::try_to_lock);
  if (!lock.owns_lock()) return Refuse(503, "another tape is being drawn; try again in a moment");
  // The result is ignored: an existing folder is fine, and a real failure shows up when fopen
  // fails.
  mkdir(o_.tapeDir.c_str(), 0700);
  std::string program = o_.tapeDir + "/" + key + ".nc", settings = o_.tapeDir + "/" + key + ".set";
  FILE* f = fopen(program.c_str(), "wb");
  bool wrote = f && fwrite(content.data(), 1, content.size(), f) == content.size();
  if (f && fclose(f) != 0) wrote = false;
  try {
    // A failure to write the settings file becomes wrote = false, so no run starts.
    vx::WriteSettingsFile(settings, m.sendRecord, vx::SettingsFormat::Binary);
  } catch (const std::exception& e) {
    wrote = false;
  }
  // vx writes to svg.part, and the file is renamed only after exit status 0. A reader at the cache
  // check therefore never sees a half-written drawing.
  int rc = wrote
               ? RunFor(o_.vxPath, {"tape", program, "--settings", settings, "-o", svg + ".part", "--force"},
                        kTapeWaitMs)
               : -1;
  // The temporary inputs are removed whether or not the run succeeded.
  unlink(program.c_str());
  unlink(settings.c_str());
  std::string png = svg + ".png";
  unlink(png.c_str());
  if (rc != 0 || rename((svg + ".part").c_str(), svg.c_str()) != 0) {
    unlink((svg + ".part").c_str());
    return Refuse(500, "the tape of " + name + " could not be drawn");
  }
  if (!ReadFile(svg, kLargestShown, &out.body, &why)) return Refuse(500, "the tape of " + name + ": " + why);
  return out;
}

Response Api::Upload(const Request& r, const PageMachine& m) {
  Response refusal;
  if (!Allowed(r, &refusal)) return refusal;
  std::string name = QueryValue(r.query, "name");
  if (!serve::PlainName(name))
    return Refuse(400, "'" + name.substr(0, 100) +
                           "' is not a plain name: use letters, digits, - _ . only, not starting with .");
  // Checked after the name, so a bad name reports 400 before an oversized body reports 413.
  if (r.bodyTooLarge)
    return Refuse(413, "the program is larger than the page takes (" +
                           std::to_string(o_.web.uploadLimitBytes) + " bytes; upload_limit in [web])");
  if (r.body.empty()) return Refuse(400, "the program is empty");
  struct stat st;
  std::string target = m.programs + "/" + name;
  // lstat does not follow a link, so a link or a folder at the target gives 409. An existing
  // regular file needs replace=1.
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Refuse(409, name + " is there and is not a plain file");
    if (QueryValue(r.query, "replace") != "1")
      return Refuse(409,
                    name + " is there already; upload it again with replace to keep the old one as a backup");
  }
  // O_EXCL refuses an existing file, and the random suffix keeps parallel uploads of the same name
  // apart.
  std::string temp = m.programs + "/." + name + ".upload-" + serve::RandomHex(6);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Refuse(500, "the service cannot write into " + m.programs + ": " + std::strerror(errno));
  size_t done = 0;
  // Loops over partial writes. A write of 0 or -1 stops it, and the byte count then shows the
  // shortfall.
  while (done < r.body.size()) {
    ssize_t w = write(fd, r.body.data() + done, r.body.size() - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  int err = errno;
  // fsync makes the data reach the disk before StoreProgram puts the file in place.
  bool ok = done == r.body.size() && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return Refuse(500, "the service could not write " + name + ": " + std::strerror(err));
  }
  // On error the temporary file is removed here. On success, StoreProgram reports whether the
  // content was unchanged and where any backup went.
  serve::StoreResult s = serve::StoreProgram(temp, m.programs, name, o_.keepBackups);
  if (!s.error.empty()) {
    unlink(temp.c_str());
    return Refuse(500, s.error);
  }
  nlohmann::json j = {{"name", name}, {"unchanged", s.unchanged}};
  // Only the backup's file name is returned, not its folder.
  if (!s.backup.empty()) j["backup"] = s.backup.substr(s.backup.rfind('/') + 1);
  return Json(201, j);
}

Response Api::Send(const Request& r, const PageMachine& m) {
  Response refusal;
  if (!Allowed(r, &refusal)) return refusal;
  nlohmann::json body = nlohmann::json::parse(r.body.size() <= kLargestAsk ? r.body : "", nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("program") || !body["program"].is_string())
    return Refuse(
        400, "send takes a JSON body {\"program\": NAME, \"block\": \"N1200\" or \"\", \"force\": false}");
  std::string name = body["program"].get<std::string>(), block;
  // block is optional and must be a string. force is true only for a JSON true, not for 1 or
  // "true".
  if (body.contains("block") && body["block"].is_string()) block = body["block"].get<std::string>();
  bool force = body.contains("force") && body["force"].is_boolean() && body["force"].get<bool>();
  int status = 404;
  std::string why, path = InsideFolder(m.programs, name, &status, &why);
  if (path.empty()) return Refuse(status, why);
  auto a = std::make_unique<Action>();
  if (!ReadFile(path, kLargestShown, &a->body, &why)) return Refuse(500, name + ": " + why);
  a->shown = name;
  if (!block.empty()) {
    std::string from;
    // A block longer than 16 characters and a block that serve::FromBlock rejects get the same
    // 400.
    if (block.size() > 16 || !serve::FromBlock(a->body, block, &from))
      return Refuse(400, "no line of " + name + " starts with block " + block.substr(0, 16));
    a->body = from;
    a->shown = name + " from " + block;
  }
  a->kind = Action::kSend;
  a->machine = m.name;
  a->who = "page (" + r.remote + ")";
  a->force = force;
  // The hub runs the action and replies within kAskMs. A status below 300 is returned as {"text":
  // ...} and anything else as an error.
  Reply reply = hub_->Ask(std::move(a), kAskMs);
  return reply.status < 300 ? Json(reply.status, {{"text", reply.text}}) : Refuse(reply.status, reply.text);
}

Response Api::Cancel(const Request& r, const PageMachine& m) {
  Response refusal;
  if (!Allowed(r, &refusal)) return refusal;
  // Cancel carries only the machine and the requester, so it applies to whatever that machine is
  // doing.
  auto a = std::make_unique<Action>();
  a->kind = Action::kCancel;
  a->machine = m.name;
  a->who = "page (" + r.remote + ")";
  Reply reply = hub_->Ask(std::move(a), kAskMs);
  return reply.status < 300 ? Json(reply.status, {{"text", reply.text}}) : Refuse(reply.status, reply.text);
}

}  // namespace web
