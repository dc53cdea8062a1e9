// The page's requests as a browser, or anyone on the network, may send them:
// method, path, query, cookie, CSRF header and body from the input, half of
// them with a live session. Nothing may crash, every answer is a status a
// browser understands, every refusal carries its reason, and nothing from
// outside the machines' folders is ever in an answer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/token.h"
#include "web/api.h"
#include "web/assets.h"
#include "web/hub.h"

namespace web {
// The page's own files are not what is fuzzed here.
const Asset* FindAsset(const std::string& name) {
  static const unsigned char page[] = "<!doctype html>";
  static const Asset index = {"index.html", "text/html; charset=utf-8", page, sizeof page - 1};
  return name == "index.html" ? &index : nullptr;
}
}  // namespace web

namespace {

// Not a plain name, and never taken from an input: no upload can hold it.
constexpr const char* kSecret = "SECRET OUTSIDE THE FOLDERS";

struct Shop {
  std::string root;
  web::Hub hub;
  std::unique_ptr<web::Api> api;
  std::string cookie, csrf;

  Shop() {
    char tmpl[] = "/tmp/vx-fuzz-web-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"/progs", "/in", "/state"}) mkdir((root + d).c_str(), 0700);
    auto write = [&](const std::string& path, const std::string& bytes) {
      FILE* f = fopen(path.c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    };
    write(root + "/secret.nc", kSecret);
    write(root + "/progs/O1.nc", "%\nO1\nN10 G0\nN20 M30\n%\n");
    symlink((root + "/secret.nc").c_str(), (root + "/progs/link.nc").c_str());
    symlink((root + "/secret.nc").c_str(), (root + "/in/O2.nc").c_str());
    hub.SetMachines({{"m1", "/dev/null", root + "/progs", root + "/in", {}}});
    // Actions are answered at once: the service is stopping.
    hub.Close();
    web::ApiOptions o;
    o.web.enabled = true;
    o.web.tokenHash = serve::HashToken("a-good-long-token", 1000);
    o.web.uploadLimitBytes = 4096;
    o.logPath = root + "/state/transfers.db";
    o.tapeDir = root + "/tapes";
    api = std::make_unique<web::Api>(o, &hub);
    web::Request login;
    login.method = "POST", login.path = "/api/login", login.body = "{\"token\":\"a-good-long-token\"}";
    login.remote = "127.0.0.2";
    web::Response r = api->Handle(login);
    for (auto& [name, value] : r.headers)
      if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
    csrf = r.body.substr(9, 64);
  }
  ~Shop() { std::filesystem::remove_all(root); }
};

std::string Field(const std::string& text, size_t* at) {
  size_t e = text.find('\n', *at);
  if (e == std::string::npos) e = text.size();
  std::string f = text.substr(*at, e - *at);
  *at = e < text.size() ? e + 1 : e;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Shop shop;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.find(kSecret) != std::string::npos) return 0;
  size_t at = 0;
  web::Request r;
  r.method = Field(text, &at);
  r.path = Field(text, &at);
  r.query = Field(text, &at);
  r.cookie = Field(text, &at);
  r.csrf = Field(text, &at);
  r.body = text.substr(at);
  r.remote = "127.0.0.1";
  r.bodyTooLarge = (data[0] & 2) != 0;
  if (data[0] & 1) r.cookie = shop.cookie, r.csrf = shop.csrf;
  web::Response out = shop.api->Handle(r);
  if (out.status < 200 || out.status > 599) {
    fprintf(stderr, "status %d\n", out.status);
    abort();
  }
  if (out.status >= 400 && (out.why.empty() || out.body.find("\"error\"") == std::string::npos)) {
    fprintf(stderr, "a refusal without its reason: %d %s\n", out.status, out.body.c_str());
    abort();
  }
  if (out.body.find(kSecret) != std::string::npos) {
    fprintf(stderr, "served what lies outside the folders: %s %s\n", r.method.c_str(), r.path.c_str());
    abort();
  }
  return 0;
}
