// Reading the shop's configuration; see config.h.
#include "service/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "frontend/link.h"
#include "frontend/paths.h"
#include "frontend/profiles.h"
#include "frontend/settings_file.h"
#include "frontend/settings_form.h"
#include "frontend/settings_sources.h"
#include "service/token.h"

namespace serve {

namespace {

// The keys of a [[machine]] table that are the service's, not settings keys.
const std::set<std::string> kMachineKeys = {"name",
                                            "port",
                                            "profile",
                                            "settings",
                                            "programs",
                                            "received",
                                            "request_program",
                                            "request_key",
                                            "block_key",
                                            "list_word",
                                            "request_delay",
                                            "on_timeout",
                                            "name_pattern",
                                            "no_number_pattern"};
// Top-level keys accepted in the file; ParseConfig rejects any other key with a message that lists
// them, so a new key belongs both here and in that message.
const std::set<std::string> kTopKeys = {"state_dir",     "runtime_dir", "log", "keep_backups",
                                        "keep_log_days", "machine",     "web"};
// Keys of the [web] table; ReadWeb fails on any other, naming these three.
const std::set<std::string> kWebKeys = {"listen", "token_hash", "upload_limit"};

// The folder part of path: "conf/shop.toml" gives "conf", "/shop.toml" gives "/", and a bare
// "shop.toml" gives ".", which ParseConfig replaces with the working folder.
std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Joins a relative p onto base and keeps an absolute p; an empty p stays empty, so callers can
// tell an unset key and fall back to a default.
std::string Resolve(const std::string& base, const std::string& p) {
  if (p.empty() || p[0] == '/') return p;
  return base + "/" + p;
}

// True only when stat succeeds and the path is a directory; a missing path or any other file type
// gives false.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds the config path so that every failure message starts with "path:line: "; its checks throw
// ConfigError instead of returning an error.
class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  [[noreturn]] void Fail(const toml::node* at, const std::string& where, const std::string& what) const {
    std::string line = at && at->source().begin.line ? std::to_string(at->source().begin.line) : "?";
    throw ConfigError(path_ + ":" + line + ": " + where + what);
  }

  // A missing key gives "" unless required; a present key must be a TOML string, and a required
  // one must also be non-empty. A missing required key is reported at the table's own line.
  std::string Text(const toml::table& t, const char* key, const std::string& where, bool required) const {
    const toml::node* n = t.get(key);
    if (!n) {
      if (required) Fail(&t, where, std::string(key) + ": missing; every machine needs one");
      return "";
    }
    auto s = n->value<std::string>();
    if (!s) Fail(n, where, std::string(key) + ": must be a string in quotes");
    if (s->empty() && required) Fail(n, where, std::string(key) + ": must not be empty");
    return *s;
  }

  // A missing key yields def without a range check; a present one must read as a finite double
  // within [min, max] inclusive, so integers pass too. For keep_backups, 7 passes, while -1 or 2e6
  // fails.
  double Number(const toml::table& t, const char* key, const std::string& where, double def, double min,
                double max) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    auto v = n->value<double>();
    if (!v || !std::isfinite(*v) || *v < min || *v > max) {
      std::ostringstream range;
      range << ": must be a number from " << min << " to " << max;
      Fail(n, where, std::string(key) + range.str());
    }
    return *v;
  }

 private:
  std::string path_;
};

// A settings value from the table as vx's settings commands take it typed.
bool ValueText(const toml::node& n, std::string* out) {
  // The exact TOML type decides the text: strings as they are, booleans as "true"/"false",
  // integers in decimal, floats through a default ostream (2.5 gives "2.5"). Arrays, tables and
  // dates return false.
  if (auto s = n.value_exact<std::string>()) return *out = *s, true;
  if (auto b = n.value_exact<bool>()) return *out = *b ? "true" : "false", true;
  if (auto i = n.value_exact<int64_t>()) return *out = std::to_string(*i), true;
  if (auto d = n.value_exact<double>()) {
    std::ostringstream s;
    s << *d;
    return *out = s.str(), true;
  }
  return false;
}

// Builds one machine. It collects the overrides, then loads the base settings twice, direction 0
// into sendRecord and 1 into receiveRecord, with the same overrides on each. After that come the
// folders, request keys and name patterns. Every problem throws through r.Fail.
MachineConfig ReadMachine(const Reader& r, const toml::table& t, const std::string& base, bool checkFolders) {
  MachineConfig m;
  m.line = int(t.source().begin.line);
  m.name = r.Text(t, "name", "machine: ", true);
  std::string where = "machine '" + m.name + "': ";
  if (!PlainName(m.name))
    r.Fail(t.get("name"), where, "name: use letters, digits, '-', '_' and '.' only, not starting with '.'");
  // Every key outside kMachineKeys counts as a settings override; overrides keep the table's
  // order, and the loop below applies them in that order.
  for (auto&& [k, v] : t) {
    std::string key(k.str());
    if (kMachineKeys.count(key)) continue;
    if (key == "port" || !vx::IsSettingKey(key))
      r.Fail(&v, where, key + ": not a machine key nor a settings key (vx settings keys lists those)");
    std::string text;
    if (!ValueText(v, &text)) r.Fail(&v, where, key + ": must be a string, number or true/false");
    m.overrides.push_back({key, text});
  }
  m.port = r.Text(t, "port", where, true);
  std::string profile = r.Text(t, "profile", where, false);
  std::string settings = r.Text(t, "settings", where, false);
  if (!profile.empty() && !settings.empty())
    r.Fail(t.get("settings"), where, "settings: give a profile or a settings file, not both");
  // The profile branch passes no direction, so both records come from one file; a settings file is
  // loaded per direction, so sending and receiving may differ.
  for (int direction = 0; direction < 2; ++direction) {
    vx::LoadedSettings s;
    try {
      if (!profile.empty()) {
        s = vx::LoadSettingsFile(vx::ResolveProfile(profile, vx::UserConfigDir(), vx::ShippedProfileDir()));
        m.settingsFrom = "profile " + profile;
      } else if (!settings.empty()) {
        s = vx::LoadSettingsFile(Resolve(base, settings), direction);
        m.settingsFrom = "settings " + settings;
      } else {
        s.record = vx::DefaultRecord();
        m.settingsFrom = "built-in settings";
      }
    } catch (const vx::SettingsError& e) {
      // A load error is reported at the key that named the source.
      r.Fail(t.get(profile.empty() ? "settings" : "profile"), where,
             std::string(profile.empty() ? "settings" : "profile") + ": " + e.what());
    }
    // Overrides are applied after the base is loaded, so a machine key wins over the same setting
    // in the profile or file.
    for (auto& [key, value] : m.overrides) {
      try {
        vx::ApplySetting(s, key, value);
      } catch (const vx::SettingsError& e) {
        r.Fail(t.get(key), where, key + ": " + e.what());
      }
    }
    // The port definition reaches the transfer program as COM1's device.
    vx::SetSettingText(s.record, "port", "COM1");
    (direction == 0 ? m.sendRecord : m.receiveRecord) = s.record;
    // A rate past the record's 16 bits and the XOFF tolerance travel beside it.
    m.lineRate = s.lineRate;
    // Both fields are written again on the second pass, so the values kept are those loaded for
    // direction 1.
    m.xoffTolerance = s.xoffTolerance;
  }
  // Relative folders resolve against the config file's folder, not the working folder.
  m.programs = Resolve(base, r.Text(t, "programs", where, true));
  if (checkFolders && !IsDir(m.programs))
    r.Fail(t.get("programs"), where, "programs: " + m.programs + " is not a folder");
  m.received = Resolve(base, r.Text(t, "received", where, true));
  std::error_code made;
  // A missing received folder is created with its parents; create_directories reports failure
  // through made, not by throwing.
  if (checkFolders && !IsDir(m.received) && !std::filesystem::create_directories(m.received, made))
    r.Fail(t.get("received"), where, "received: " + m.received + " is not a folder and cannot be made one");
  char realPrograms[PATH_MAX], realReceived[PATH_MAX];
  // Comparing realpath results also catches links and "a/../b" spellings of the same folder; if
  // either realpath fails, the check is skipped.
  if (checkFolders && realpath(m.programs.c_str(), realPrograms) &&
      realpath(m.received.c_str(), realReceived) && std::string(realPrograms) == realReceived)
    r.Fail(t.get("received"), where,
           "received: must be another folder than programs, which requests may read");
  std::string v;
  // Each optional request key replaces the MachineConfig default only when non-empty, so an empty
  // string keeps the default.
  if (!(v = r.Text(t, "request_program", where, false)).empty()) m.request.program = v;
  if (!(v = r.Text(t, "request_key", where, false)).empty()) m.request.programKey = v;
  if (!(v = r.Text(t, "block_key", where, false)).empty()) m.request.blockKey = v;
  if (!(v = r.Text(t, "list_word", where, false)).empty()) m.request.listWord = v;
  // request_delay is given in seconds, from 0 to 3600; when absent it keeps the MachineConfig
  // default.
  m.requestDelayS = r.Number(t, "request_delay", where, m.requestDelayS, 0, 3600);
  std::string onTimeout = r.Text(t, "on_timeout", where, false);
  // on_timeout is turned into a button number: "retry" gives 4 and "ignore" gives 5; "abort" or an
  // absent key keeps the default onTimeoutButton.
  if (onTimeout == "retry")
    m.onTimeoutButton = 4;
  else if (onTimeout == "ignore")
    m.onTimeoutButton = 5;
  else if (!onTimeout.empty() && onTimeout != "abort")
    r.Fail(t.get("on_timeout"), where, "on_timeout: abort, retry or ignore");
  if (!(v = r.Text(t, "name_pattern", where, false)).empty()) m.namePattern = v;
  if (!(v = r.Text(t, "no_number_pattern", where, false)).empty()) m.noNumberPattern = v;
  // Both patterns, defaults included, must be plain file names: a '/' or a leading '.' fails.
  for (auto [key, pattern] : {std::pair<const char*, const std::string*>{"name_pattern", &m.namePattern},
                              {"no_number_pattern", &m.noNumberPattern}}) {
    if (pattern->find('/') != std::string::npos || (*pattern)[0] == '.')
      r.Fail(t.get(key), where, std::string(key) + ": a file name, without '/' and not starting with '.'");
  }
  // The placeholders are tested as literal text: {number} must appear in name_pattern and {stamp}
  // in no_number_pattern.
  if (m.namePattern.find("{number}") == std::string::npos)
    r.Fail(t.get("name_pattern"), where, "name_pattern: must hold {number}");
  if (m.noNumberPattern.find("{stamp}") == std::string::npos)
    r.Fail(t.get("no_number_pattern"), where, "no_number_pattern: must hold {stamp}");
  return m;
}

// "ADDRESS:PORT" with a numeric IPv4 address or a bracketed IPv6 one.
bool ListenAddress(const std::string& s) {
  // Splits at the last colon, so an IPv6 host keeps its colons: "[::1]:8480" gives host "[::1]"
  // and port "8480". Strings over 64 characters fail.
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 >= s.size() || s.size() > 64) return false;
  std::string host = s.substr(0, colon), port = s.substr(colon + 1);
  // The port must be digits only, from 1 to 65535; the five-character limit is tested before stoi,
  // so stoi never sees a value past int range.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535 || std::stoi(port) == 0)
    return false;
  // A bracketed host is checked only for its characters, not parsed as an IPv6 address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.find_first_not_of("[]0123456789abcdefABCDEF:.") == std::string::npos;
  int dots = 0;
  for (char ch : host) {
    if (ch == '.')
      ++dots;
    else if (!isdigit(uint8_t(ch)))
      return false;
  }
  return dots == 3;
}

// A web node turns the web side on, even when its table is empty. An unset listen keeps the
// WebConfig default, which still has to pass ListenAddress.
WebConfig ReadWeb(const Reader& r, const toml::node* node) {
  const toml::table* t = node->as_table();
  if (!t) r.Fail(node, "", "web: write it as a [web] table");
  WebConfig w;
  w.enabled = true;
  w.line = int(t->source().begin.line);
  for (auto&& [k, v] : *t)
    if (!kWebKeys.count(std::string(k.str())))
      r.Fail(&v, "web: ", std::string(k.str()) + ": unknown key (listen, token_hash, upload_limit)");
  std::string listen = r.Text(*t, "listen", "web: ", false);
  if (!listen.empty()) w.listen = listen;
  if (!ListenAddress(w.listen))
    r.Fail(t->get("listen"), "web: ",
           "listen: must be ADDRESS:PORT with a numeric address, e.g. \"127.0.0.1:8480\" or \"[::1]:8480\"");
  w.tokenHash = r.Text(*t, "token_hash", "web: ", false);
  // An empty token_hash is allowed; a non-empty one must pass TokenHashWellFormed.
  if (!w.tokenHash.empty() && !TokenHashWellFormed(w.tokenHash))
    r.Fail(t->get("token_hash"), "web: ", "token_hash: not a hash made by vx serve --hash-token");
  // upload_limit is in bytes, from 1 to 2^30 (1073741824); the double is cast to uint64_t, so 1.5
  // becomes 1.
  w.uploadLimitBytes =
      uint64_t(r.Number(*t, "upload_limit", "web: ", double(w.uploadLimitBytes), 1, 1 << 30));
  return w;
}

}  // namespace

// A name has 1 to 100 characters: letters, digits, '-', '_' and '.', not starting with '.'.
// "mill-2.a" passes; ".hidden" and "a/b" fail.
bool PlainName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 100) return false;
  for (char c : name)
    if (!(isalnum(uint8_t(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// Tried in order: the first entry of STATE_DIRECTORY (before any ':'), a fixed system folder when
// running as root, XDG_STATE_HOME, then HOME or the password entry's home, and "/tmp" when neither
// exists.
std::string DefaultStateDir() {
  const char* systemd = getenv("STATE_DIRECTORY");
  if (systemd && *systemd) return std::string(systemd).substr(0, std::string(systemd).find(':'));
  if (geteuid() == 0) return "/var/lib/varnolix";
  const char* xdg = getenv("XDG_STATE_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/varnolix";
  const char* home = getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.local/state/varnolix";
}

// The runtime folder follows the same order: the first entry of RUNTIME_DIRECTORY, the fixed
// folder for root, else vx::RuntimeDirPath.
std::string DefaultRuntimeDir() {
  const char* systemd = getenv("RUNTIME_DIRECTORY");
  if (systemd && *systemd) return std::string(systemd).substr(0, std::string(systemd).find(':'));
  if (geteuid() == 0) return "/run/varnolix";
  return vx::RuntimeDirPath();
}

// Parses text, checks the top-level keys, fills in folder defaults and reads [web] and each
// [[machine]]. The first error throws ConfigError as "path:line: message". With checkFolders
// false, no machine folder is checked on disk or created.
ServiceConfig ParseConfig(const std::string& text, const std::string& path, bool checkFolders) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // TOML syntax errors are turned into ConfigError in the same "path:line: " form.
    throw ConfigError(path + ":" + std::to_string(e.source().begin.line) + ": " +
                      std::string(e.description()));
  }
  Reader r(path);
  // Absolute, so that varnolix, which runs in other folders, finds the same files.
  std::string base = Dirname(path);
  // A relative base is made absolute with the working folder; if getcwd fails, base stays
  // relative.
  if (base[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) base = base == "." ? std::string(cwd) : std::string(cwd) + "/" + base;
  }
  ServiceConfig c;
  c.path = path;
  for (auto&& [k, v] : root)
    if (!kTopKeys.count(std::string(k.str())))
      r.Fail(&v, "",
             std::string(k.str()) +
                 ": unknown key (state_dir, runtime_dir, log, keep_backups, "
                 "keep_log_days, [[machine]], [web])");
  // state_dir, runtime_dir and log resolve against base; log defaults to a file in the final state
  // folder, so setting state_dir also moves it.
  c.stateDir = Resolve(base, r.Text(root, "state_dir", "", false));
  if (c.stateDir.empty()) c.stateDir = DefaultStateDir();
  c.runtimeDir = Resolve(base, r.Text(root, "runtime_dir", "", false));
  if (c.runtimeDir.empty()) c.runtimeDir = DefaultRuntimeDir();
  c.logPath = Resolve(base, r.Text(root, "log", "", false));
  if (c.logPath.empty()) c.logPath = c.stateDir + "/transfers.db";
  // Both retention counts default to 0 and accept 0 to 1e6; a fraction is cut off by the int cast.
  c.keepBackups = int(r.Number(root, "keep_backups", "", 0, 0, 1e6));
  c.keepLogDays = int(r.Number(root, "keep_log_days", "", 0, 0, 1e6));
  if (const toml::node* web = root.get("web")) c.web = ReadWeb(r, web);
  const toml::node* machines = root.get("machine");
  const toml::array* list = machines ? machines->as_array() : nullptr;
  // "machine" must be an array of tables; a single [machine] table is rejected here.
  if (machines && !list) r.Fail(machines, "", "machine: write each machine as a [[machine]] table");
  if (!list || list->empty())
    throw ConfigError(path + ":1: machine: no [[machine]] table; the service needs at least one");
  // Names and ports must each be unique across machines; ports are compared as written, so two
  // spellings of one device pass.
  std::set<std::string> names, ports;
  for (const toml::node& n : *list) {
    const toml::table* t = n.as_table();
    if (!t) r.Fail(&n, "", "machine: each entry must be a table");
    MachineConfig m = ReadMachine(r, *t, base, checkFolders);
    if (!names.insert(m.name).second) r.Fail(t->get("name"), "", "name: '" + m.name + "' is used twice");
    if (!ports.insert(m.port).second)
      r.Fail(t->get("port"), "machine '" + m.name + "': ", "port: " + m.port + " belongs to another machine");
    c.machines.push_back(std::move(m));
  }
  return c;
}

// A read failure becomes ConfigError carrying the system's message; the text then goes through
// ParseConfig.
ServiceConfig LoadConfig(const std::string& path, bool checkFolders) {
  std::string text;
  try {
    text = vx::ReadWholeFile(path);
  } catch (const std::system_error& e) {
    throw ConfigError("cannot read the config " + path + ": " + e.code().message());
  }
  return ParseConfig(text, path, checkFolders);
}

}  // namespace serve
