// The page's requests without a network: the Api on a temporary shop (two
// machines' folders, a file outside them, a transfer log), the hub answered
// by a thread that plays the service's loop. Each refusal must be a 4xx
// with a reason and must show nothing from outside the folders.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "service/config.h"
#include "service/sha256.h"
#include "service/token.h"
#include "service/translog.h"
#include "web/api.h"
#include "web/hub.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// The Api reads its time through SetClock and a plain function, so the seconds live in a global.
// The value carries over between tests, which is why SetUp moves it on.
double fakeNowS = 1000;
double FakeNow() { return fakeNowS; }

// Only a salted hash of this token goes into the options. Signing in must send the token itself.
constexpr const char* kToken = "a-good-long-token";
// These are the contents of the file outside both machines' folders. Every refusal and link check
// asserts that "SECRET" never appears in a response body.
constexpr const char* kSecret = "O7777 (THE SECRET OUTSIDE)";

// The service's loop, as far as the page sees it: takes each action and
// answers it, keeping what it was asked.
class Loop {
 public:
  // thread_ is the last member, so hub_, stop_, mu_ and taken_ are all constructed before Run
  // starts on the new thread.
  explicit Loop(Hub* hub) : hub_(hub), thread_([this] { Run(); }) {}
  // poll times out every 20 ms, so Run sees stop_ soon after it is set and join returns.
  ~Loop() {
    stop_ = true;
    thread_.join();
  }
  // Copies only the fields the tests read, leaving out the reply, under the same lock Run takes
  // when it records an action.
  std::vector<Action> Taken() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Action> out;
    for (auto& a : taken_) {
      Action copy;
      copy.kind = a.kind, copy.machine = a.machine, copy.shown = a.shown, copy.body = a.body,
      copy.who = a.who;
      copy.force = a.force;
      out.push_back(std::move(copy));
    }
    return out;
  }

 private:
  void Run() {
    while (!stop_) {
      // The hub's wake descriptor becomes readable when actions are queued. A timeout (0) or an
      // error (negative) just loops back to check stop_.
      pollfd p{hub_->wakeFd(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      for (auto& a : hub_->TakeActions()) {
        // A send is answered 202 and anything else 200, with "done " and the shown text as the
        // body. The lock is held only while the action is recorded.
        a->reply.set_value({a->kind == Action::kSend ? 202 : 200, "done " + a->shown});
        std::lock_guard<std::mutex> lock(mu_);
        taken_.push_back(std::move(*a));
      }
    }
  }
  Hub* hub_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Action> taken_;
  std::thread thread_;
};

// Each test gets a fresh temporary shop, a hub that knows two machines, and an Api with the web
// section enabled.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This builds the folder tree. m1's folder holds O1234.nc with blocks N10, N1200 and N1210.
    // secret.nc sits at the top, with one symlink to it in m1's programs and one in m1's received
    // folder.
    for (const char* d : {"progs/m1", "progs/m2", "in/m1", "state"}) fs::create_directories(dir.File(d));
    dir.Write("progs/m1/O1234.nc", "%\nO1234 (PART)\nN10 G0 X0\nN1200 G1 X12\nN1210 M30\n%\n");
    dir.Write("secret.nc", kSecret);
    fs::create_symlink(dir.File("secret.nc"), dir.File("progs/m1/link.nc"));
    fs::create_symlink(dir.File("secret.nc"), dir.File("in/m1/O7777.nc"));
    hub.SetMachines({{"m1", "/dev/ttyS0", dir.File("progs/m1"), dir.File("in/m1"), {}},
                     {"m2", "/dev/ttyS1", dir.File("progs/m2"), dir.File("in/m2"), {}}});
    ApiOptions o;
    o.web.enabled = true;
    // The options hold only the hash, so a later login must hash the sent token to compare.
    o.web.tokenHash = serve::HashToken(kToken, 1000);
    // The 413 test sets bodyTooLarge directly rather than sending more than this many bytes.
    o.web.uploadLimitBytes = 1000;
    o.logPath = dir.File("state/transfers.db");
    o.tapeDir = dir.File("tapes");
    api = std::make_unique<Api>(o, &hub);
    api->SetClock(FakeNow);
    // Moving the clock 100 s keeps a failed login from an earlier test from rate-limiting this
    // one's sign-in.
    fakeNowS += 100;  // each test starts with no recent failure
  }

  // Requests come from 127.0.0.1. A signed-in request puts another cookie before vx_session, so
  // the session must be picked out of several cookies, and it also carries the CSRF token.
  Response Call(const std::string& method, const std::string& path, const std::string& query = "",
                const std::string& body = "", bool signedIn = false) {
    Request r;
    r.method = method, r.path = path, r.query = query, r.body = body, r.remote = "127.0.0.1";
    if (signedIn) r.cookie = "other=1; vx_session=" + session, r.csrf = csrf;
    return api->Handle(r);
  }
  void SignIn() {
    // A bad status ends the calling test here, since ASSERT returns only from SignIn.
    Response r = Call("POST", "/api/login", "", std::string("{\"token\":\"") + kToken + "\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    for (auto& [name, value] : r.headers)
      if (name == "Set-Cookie") session = value.substr(11, value.find(';') - 11);
    // Takes the 64 characters after the first 9 of the login body as the CSRF token.
    csrf = r.body.substr(9, 64);
  }
  // Returns the first header with this name, or an empty string when there is none.
  std::string Header(const Response& r, const std::string& name) {
    for (auto& [n, v] : r.headers)
      if (n == name) return v;
    return "";
  }

  vxtest::TempDir dir;
  Hub hub;
  std::unique_ptr<Api> api;
  std::string session, csrf;
};

// Malformed paths get 400 (.., ., //, hidden names, spaces, bad log filters). Links leaving a
// folder get 403, unknown machines or routes 404, and wrong methods 405. Each must also carry an
// error body and a reason.
TEST_F(ApiTest, WhatLeavesTheFoldersOrIsMalformedIsRefusedWithAReason) {
  SignIn();
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;
  } cases[] = {
      {"GET", "/../../etc/passwd", "", 400},
      {"GET", "/api/machines/m1/programs/../../../secret.nc", "", 400},
      {"GET", "/api/machines/m1/programs/./O1234.nc", "", 400},
      {"GET", "/api/machines/m1//programs", "", 400},
      {"GET", "/api/machines/m1/programs/link.nc", "", 403},  // a link that leaves the folder
      {"GET", "/api/machines/m1/programs/.hidden", "", 400},
      {"GET", "/api/machines/m1/programs/a b", "", 400},
      {"GET", "/api/machines/m1/programs/nothing.nc", "", 404},
      {"GET", "/api/machines/m1/programs/link.nc/tape.svg", "", 403},
      {"GET", "/api/machines/m9/programs", "", 404},
      {"GET", "/api/machines/..%2Fm1/programs", "", 404},
      {"GET", "/secret.nc", "", 404},
      {"GET", "/api/nothing", "", 404},
      {"DELETE", "/api/machines/m1/programs", "", 405},
      {"POST", "/index.html", "", 405},
      {"GET", "/api/login", "", 405},
      {"GET", "/api/log", "day=2026-13-01", 400},
      {"GET", "/api/log", "day=yesterday", 400},
      {"GET", "/api/log", "machine=../m1", 400},
      {"GET", "/api/log", "direction=sideways", 400},
      {"GET", "/api/log", "result=ok'--", 400},
      {"GET", "/api/log", "before=12x", 400},
      {"GET", "/api/log", "limit=100000", 400},
      {"GET", "/api/log/1x/file", "", 400},
      {"GET", "/api/log/99/file", "", 404},
      {"POST", "/api/machines/m1/programs", "name=../x.nc", 400},
      {"POST", "/api/machines/m1/programs", "name=.hidden", 400},
      {"POST", "/api/machines/m1/programs", "name=a%2Fb.nc", 400},
      {"POST", "/api/machines/m1/programs", "", 400},
      {"POST", "/api/machines/m1/send", "", 400},  // no JSON body
  };
  for (const Case& c : cases) {
    // Every case is signed in, so each refusal comes from the path, query or body. A POST carries
    // the non-JSON body "x".
    Response r = Call(c.method, c.path, c.query, c.method == std::string("POST") ? "x" : "", true);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << "?" << c.query << ": " << r.body;
    EXPECT_NE(r.body.find("\"error\""), std::string::npos) << c.path;
    EXPECT_FALSE(r.why.empty()) << c.path;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.path;
  }
  // This is where name=../x.nc would have landed if the upload had been let out of m1's folder.
  EXPECT_FALSE(fs::exists(dir.File("progs/x.nc")));
  EXPECT_EQ(dir.Read("secret.nc"), kSecret);
}

TEST_F(ApiTest, ActionsNeedTheSessionAndItsCsrfTokenAndGuessingIsSlow) {
  struct Case {
    const char* path;
    const char* query;
    const char* body;
  } actions[] = {{"/api/machines/m1/send", "", "{\"program\":\"O1234.nc\"}"},
                 {"/api/machines/m1/cancel", "", ""},
                 {"/api/machines/m1/programs", "name=new.nc", "O1\n"},
                 {"/api/logout", "", ""}};
  // None of these requests carries a session or a CSRF token, so even logout is refused.
  for (const Case& c : actions) EXPECT_EQ(Call("POST", c.path, c.query, c.body).status, 403) << c.path;

  EXPECT_EQ(Call("POST", "/api/login", "", "{\"token\":\"wrong\"}").status, 403);
  // The right token, but too soon after a wrong one from the same address.
  EXPECT_EQ(Call("POST", "/api/login", "", std::string("{\"token\":\"") + kToken + "\"}").status, 429);
  EXPECT_EQ(Call("POST", "/api/login", "", "not json").status, 400);
  // Two seconds after the failure, the same address may try again.
  fakeNowS += 2;
  Response ok = Call("POST", "/api/login", "", std::string("{\"token\":\"") + kToken + "\"}");
  ASSERT_EQ(ok.status, 200);
  std::string cookie = Header(ok, "Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  SignIn();

  // The cookie alone, as a forged form from another site would send it, is not enough.
  std::string good = csrf;
  // The cookie stays valid, but the CSRF token's first character is replaced. The cancel must
  // still be refused.
  csrf = "0" + good.substr(1);
  EXPECT_EQ(Call("POST", "/api/machines/m1/cancel", "", "", true).status, 403);
  csrf = good;
  EXPECT_EQ(Call("GET", "/api/session", "", "", true).body.find(good) != std::string::npos, true);
  EXPECT_EQ(Call("POST", "/api/logout", "", "", true).status, 200);
  // After logout the same cookie and CSRF token no longer authorise anything.
  EXPECT_EQ(Call("POST", "/api/machines/m1/cancel", "", "", true).status, 403);
  // A session unused for 12 hours is gone.
  SignIn();
  // One second past 12 hours with no use, the session is expired.
  fakeNowS += 12 * 3600 + 1;
  EXPECT_EQ(Call("POST", "/api/machines/m1/cancel", "", "", true).status, 403);
}

TEST_F(ApiTest, UploadsStayPlainSizedAndReplaceOnlyWhenAskedKeepingTheOldOne) {
  SignIn();
  // A new name is created with 201. The same name again without replace=1 gets 409, leaving the
  // first contents.
  EXPECT_EQ(Call("POST", "/api/machines/m1/programs", "name=O55.nc", "O55\nG0\n", true).status, 201);
  EXPECT_EQ(dir.Read("progs/m1/O55.nc"), "O55\nG0\n");
  EXPECT_EQ(Call("POST", "/api/machines/m1/programs", "name=O55.nc", "O55\nG1\n", true).status, 409);
  Response replaced = Call("POST", "/api/machines/m1/programs", "name=O55.nc&replace=1", "O55\nG1\n", true);
  EXPECT_EQ(replaced.status, 201) << replaced.body;
  // On replace, the body names a backup that starts with the program's name.
  EXPECT_NE(replaced.body.find("\"backup\":\"O55."), std::string::npos) << replaced.body;
  EXPECT_EQ(dir.Read("progs/m1/O55.nc"), "O55\nG1\n");
  // A link in the folder is not written through, even with replace.
  EXPECT_EQ(Call("POST", "/api/machines/m1/programs", "name=link.nc&replace=1", "X", true).status, 409);
  EXPECT_EQ(dir.Read("secret.nc"), kSecret);

  // Built by hand because Call cannot set bodyTooLarge. The cookie holds only vx_session here.
  Request big;
  big.method = "POST", big.path = "/api/machines/m1/programs", big.query = "name=big.nc";
  big.cookie = "vx_session=" + session, big.csrf = csrf, big.bodyTooLarge = true;
  EXPECT_EQ(api->Handle(big).status, 413);
  EXPECT_FALSE(fs::exists(dir.File("progs/m1/big.nc")));
  // Nothing half-written is left behind.
  for (auto& e : fs::directory_iterator(dir.File("progs/m1")))
    EXPECT_EQ(e.path().filename().string().find(".upload"), std::string::npos);
}

TEST_F(ApiTest, SendAndCancelGoToTheLoopWithTheBytesFromTheChosenBlock) {
  // The loop must be running before any send or cancel, since it answers the hub's actions.
  Loop loop(&hub);
  SignIn();
  // Starting at N1200 keeps the opening "%" and the O1234 header line and drops N10. That gives
  // the body checked below.
  Response sent =
      Call("POST", "/api/machines/m1/send", "", "{\"program\":\"O1234.nc\",\"block\":\"N1200\"}", true);
  EXPECT_EQ(sent.status, 202) << sent.body;
  EXPECT_EQ(
      Call("POST", "/api/machines/m1/send", "", "{\"program\":\"O1234.nc\",\"block\":\"N99\"}", true).status,
      400);
  // Of these four calls only the m2 cancel reaches the loop. Refused sends never become actions,
  // so exactly two are taken.
  EXPECT_EQ(Call("POST", "/api/machines/m1/send", "", "{\"program\":\"link.nc\"}", true).status, 403);
  EXPECT_EQ(Call("POST", "/api/machines/m1/send", "", "{\"program\":7}", true).status, 400);
  EXPECT_EQ(Call("POST", "/api/machines/m2/cancel", "", "", true).status, 200);
  std::vector<Action> taken = loop.Taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].machine, "m1");
  EXPECT_EQ(taken[0].shown, "O1234.nc from N1200");
  EXPECT_EQ(taken[0].body, "%\nO1234 (PART)\nN1200 G1 X12\nN1210 M30\n%\n");
  EXPECT_EQ(taken[0].who, "page (127.0.0.1)");
  EXPECT_EQ(taken[1].kind, Action::kCancel);
  EXPECT_EQ(taken[1].machine, "m2");
}

TEST_F(ApiTest, TheLogIsPagedNewestFirstAndAStoredProgramIsReadWithItsCheck) {
  {
    serve::TransferLog log(dir.File("state/transfers.db"));
    // Rows for i = 0..119: m1 when i is odd, receive when i is a multiple of 3, failed when it is
    // a multiple of 10. The two rows after them are checked below as ids 121 and 122.
    for (int i = 0; i < 120; ++i) {
      serve::LogRow r;
      r.machine = i % 2 ? "m1" : "m2", r.direction = i % 3 ? "send" : "receive";
      r.file = "P" + std::to_string(i) + ".nc", r.started = r.ended = "2026-12-13T10:00:00Z";
      r.who = "ann", r.result = i % 10 ? "ok" : "failed";
      ASSERT_TRUE(log.Add(r));
    }
    dir.Write("in/m1/O1.nc", "%\nO1\n%\n");
    serve::LogRow r;
    r.machine = "m1", r.direction = "receive", r.file = "O1.nc", r.sha256 = serve::Sha256Of("%\nO1\n%\n");
    r.started = r.ended = "2026-12-13T11:00:00Z", r.who = "machine", r.result = "ok";
    ASSERT_TRUE(log.Add(r));
    r.file = "O7777.nc";  // a link out of the folder
    ASSERT_TRUE(log.Add(r));
  }
  Response first = Call("GET", "/api/log");
  ASSERT_EQ(first.status, 200);
  // The first "id" in the body belongs to row 122, so the newest row comes first.
  EXPECT_EQ(first.body.find("\"id\":"), first.body.find("\"id\":122,")) << first.body.substr(0, 300);
  EXPECT_NE(first.body.find("\"more\":true"), std::string::npos);
  // before=73 starts at id 72. Its 72 rows fit in a limit of 200, so there is nothing more to
  // page.
  Response older = Call("GET", "/api/log", "before=73&limit=200");
  EXPECT_NE(older.body.find("\"id\":72,"), std::string::npos);
  EXPECT_EQ(older.body.find("\"id\":73,"), std::string::npos);
  EXPECT_NE(older.body.find("\"more\":false"), std::string::npos);
  Response failed = Call("GET", "/api/log", "machine=m2&result=failed&direction=receive&limit=200");
  // i = 0, 30, 60, 90: even (m2), a multiple of 3 (receive) and of 10 (failed).
  size_t rows = 0;
  // Counts the "id" keys in the body, one per row.
  for (size_t at = 0; (at = failed.body.find("\"id\":", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 4u) << failed.body;
  // A day the rows carry matches. A day none of them carry returns no rows.
  EXPECT_NE(Call("GET", "/api/log", "day=2026-12-13").body.find("\"id\":"), std::string::npos);
  EXPECT_EQ(Call("GET", "/api/log", "day=2026-12-11").body.find("\"id\":"), std::string::npos);

  EXPECT_NE(first.body.find("\"file\":\"O1.nc\",\"id\":121"), std::string::npos) << first.body.substr(0, 400);
  EXPECT_NE(first.body.find("\"stored\":true"), std::string::npos);
  // download=1 adds an attachment disposition. X-Sha256-Matches compares the file as it is now
  // with the hash logged for it, so rewriting it below turns "yes" into "no".
  Response file = Call("GET", "/api/log/121/file", "download=1");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "%\nO1\n%\n");
  EXPECT_EQ(Header(file, "X-Sha256-Matches"), "yes");
  EXPECT_EQ(Header(file, "Content-Disposition"), "attachment; filename=\"O1.nc\"");
  dir.Write("in/m1/O1.nc", "%\nO1 (CHANGED)\n%\n");
  EXPECT_EQ(Header(Call("GET", "/api/log/121/file"), "X-Sha256-Matches"), "no");
  // Row 122 names the link out of the received folder, so reading it is refused and the secret is
  // not shown.
  Response outside = Call("GET", "/api/log/122/file");
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body.find("SECRET"), std::string::npos);
  // Row 2 is i = 1, which is not a multiple of 3 and so is a send. A send has no stored file.
  EXPECT_EQ(Call("GET", "/api/log/2/file").status, 404);  // a send
}

TEST(Token, HashesAreSaltedCheckedAndRecognised) {
  std::string a = serve::HashToken("a-good-long-token", 1000),
              b = serve::HashToken("a-good-long-token", 1000);
  // Two hashes of the same token differ, yet each matches that token. A one-letter change or an
  // empty token matches neither.
  EXPECT_NE(a, b);
  EXPECT_TRUE(serve::TokenMatches("a-good-long-token", a));
  EXPECT_TRUE(serve::TokenMatches("a-good-long-token", b));
  EXPECT_FALSE(serve::TokenMatches("a-good-long-tokeN", a));
  EXPECT_FALSE(serve::TokenMatches("", a));
  EXPECT_TRUE(serve::TokenHashWellFormed(a));
  // Each of these is rejected as a hash: empty, the bare token, a truncated or prefixed hash, a
  // too-short form, a trailing "$", and an out-of-range number.
  for (const std::string& bad :
       {std::string(""), std::string("a-good-long-token"), a.substr(0, a.size() - 2), "x" + a,
        std::string("pbkdf2-sha256$10$00$00"), a + "$", std::string("pbkdf2-sha256$99999999999$a$b")})
    EXPECT_FALSE(serve::TokenHashWellFormed(bad)) << bad;
}

TEST(WebConfig, TheSectionIsCheckedKeyByKey) {
  std::string machine =
      "[[machine]]\nname = \"m\"\nport = \"/dev/null\"\nprograms = \"p\"\nreceived = \"r\"\n";
  // With no [web] section the page is off. An empty [web] turns it on with the default listen
  // address.
  serve::ServiceConfig none = serve::ParseConfig(machine, "/tmp/shop.toml", false);
  EXPECT_FALSE(none.web.enabled);
  serve::ServiceConfig plain = serve::ParseConfig("[web]\n" + machine, "/tmp/shop.toml", false);
  EXPECT_TRUE(plain.web.enabled);
  EXPECT_EQ(plain.web.listen, "127.0.0.1:8480");
  // A bracketed IPv6 address with its port is accepted as written.
  EXPECT_EQ(
      serve::ParseConfig("[web]\nlisten = \"[::1]:9000\"\n" + machine, "/tmp/shop.toml", false).web.listen,
      "[::1]:9000");
  struct Case {
    const char* web;
    const char* says;
  } cases[] = {
      {"listen = \"localhost:80\"", "listen: must be ADDRESS:PORT"},
      {"listen = \"127.0.0.1:0\"", "listen: must be"},
      {"listen = \"127.0.0.1:65536\"", "listen: must be"},
      {"listen = \"127.0.0.1\"", "listen: must be"},
      {"token_hash = \"secret\"", "token_hash: not a hash made by vx serve --hash-token"},
      {"upload_limit = 0", "upload_limit: must be a number"},
      {"port = 80", "port: unknown key"},
  };
  for (const Case& c : cases) {
    try {
      serve::ParseConfig(std::string("[web]\n") + c.web + "\n" + machine, "/tmp/shop.toml", false);
      // Any entry in the table must throw, so reaching this line is a failure.
      ADD_FAILURE() << c.web;
    } catch (const serve::ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("shop.toml:2: web: "), std::string::npos) << e.what();
    }
  }
}

TEST(Query, ValuesAreDecoded) {
  // Values are percent-decoded and '+' becomes a space. An incomplete escape such as "%2" is kept
  // as written.
  EXPECT_EQ(QueryValue("a=1&name=O1%2023.nc&b", "name"), "O1 23.nc");
  EXPECT_EQ(QueryValue("name=a+b", "name"), "a b");
  EXPECT_EQ(QueryValue("name=%2", "name"), "%2");
  // A key without '=' and an absent key both give an empty string.
  EXPECT_EQ(QueryValue("b", "b"), "");
  EXPECT_EQ(QueryValue("", "name"), "");
  // %00 decodes to a NUL byte kept inside the returned string.
  EXPECT_EQ(QueryValue("name=%00x", "name"), std::string("\0x", 2));
}

}  // namespace
}  // namespace web
