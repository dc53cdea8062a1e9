// The commands of vx and what each one does; see cli.h.
#include "frontend/cli.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "frontend/paths.h"
#include "frontend/ports.h"
#include "frontend/profiles.h"
#include "frontend/settings_file.h"
#include "frontend/settings_form.h"
#include "frontend/settings_keys.h"
#include "frontend/transfer.h"
#include "service/config.h"
#include "service/control.h"
#include "service/service.h"
#include "service/token.h"
#include "service/translog.h"

namespace vx {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What the settings keep beside the record, for writing them out again.
BesideRecord Beside(const LoadedSettings& s) { return {s.portDevice, s.lineRate, s.xoffTolerance}; }

void PrintNotes(const std::vector<std::string>& notes) {
  for (const std::string& n : notes) fprintf(stderr, "vx: note: %s\n", n.c_str());
}

// Two paths: with --machine the transfer is handed to the running service through its control
// socket. Otherwise the settings are loaded here and copied, together with the options, into one
// TransferRequest for RunTransferCommand.
int Transfer(const CliValues& v, bool receive) {
  if (!v.machine.empty()) {
    // Any one of --profile, --settings, --set or --port is enough to refuse. The service would
    // ignore them, so they are rejected rather than silently dropped.
    if (!v.from.profile.empty() || !v.from.settings.empty() || !v.from.sets.empty() || !v.port.empty()) {
      fprintf(stderr,
              "vx: with --machine the service uses the machine's own port and settings; leave out --profile, "
              "--settings, --set and --port (they belong in the service's config)\n");
      return EXIT_USAGE;
    }
    std::string socket = serve::FindServiceSocket(v.service);
    if (receive) return serve::ClientReceive(socket, v.machine, v.data, v.force);
    return serve::ClientSend(socket, v.machine, v.data, v.force);
  }
  if (v.data.empty()) {
    fprintf(stderr, "file is required\nRun with --help for more information.\n");
    return EXIT_USAGE;
  }
  std::string label;
  // The second argument is 1 for receive and 0 for send; the label names where the settings came
  // from, for the request and for messages.
  LoadedSettings s = LoadSettings(v.from, receive ? 1 : 0, &label);
  PrintNotes(s.notes);
  TransferRequest rq;
  rq.receive = receive;
  rq.data = v.data;
  rq.record = s.record;
  rq.settingsLabel = label;
  rq.port = v.port;
  // Both the --port device and the device named by the settings are passed, together with where
  // the latter came from, so the request keeps the two apart.
  rq.settingsPort = s.portDevice;
  rq.settingsPortFrom = s.portFrom;
  rq.lineRate = s.lineRate;
  rq.xoffTolerance = s.xoffTolerance;
  rq.waitSeconds = v.waitSeconds;
  // "retry" gives 4, "ignore" gives 5, and anything else (only "abort" passes the option's check)
  // gives 3.
  rq.onTimeout = v.onTimeout == "retry" ? 4 : v.onTimeout == "ignore" ? 5 : 3;
  rq.textsFile = v.texts;
  // The user's texts file is taken only when --texts was not given and the file exists; otherwise
  // textsFile stays empty.
  if (rq.textsFile.empty() && Exists(UserConfigDir() + "/texts")) rq.textsFile = UserConfigDir() + "/texts";
  rq.batch = v.batch;
  rq.force = v.force;
  rq.checkOnly = v.check;
  return RunTransferCommand(rq);
}

// The binary record names COM1 to COM9 only, and has no XOFF tolerance.
void NoteDeviceLost(const LoadedSettings& s, SettingsFormat format) {
  // Each of the three checks stands on its own, so one call can print up to three notes. A TOML
  // target prints nothing, because that form keeps all three values beside the record.
  if (format == SettingsFormat::Binary && !s.portDevice.empty())
    fprintf(stderr,
            "vx: note: the binary record cannot hold the port %s; it says COM1, so name the device "
            "with --port\n",
            s.portDevice.c_str());
  if (format == SettingsFormat::Binary && s.lineRate != 0)
    fprintf(stderr,
            "vx: note: the binary record cannot hold %u baud; it says %d, so keep the rate in the TOML "
            "form or give --set baud=%u\n",
            unsigned(s.lineRate), int(RECORD_RATE_FOR_FAST_LINE), unsigned(s.lineRate));
  if (format == SettingsFormat::Binary && s.xoffTolerance != 0)
    fprintf(stderr,
            "vx: note: the binary record cannot hold xoff_tolerance = %d; a send with it lets at most 2 "
            "characters follow an XOFF\n",
            s.xoffTolerance);
}

// The existence check comes before loading the settings, so an existing file without --force fails
// fast. The SettingsError reaches RunCli and ends with EXIT_USAGE.
int SettingsNew(const CliValues& v) {
  if (Exists(v.file) && !v.force) throw SettingsError(v.file + " exists; add --force to replace it");
  std::string label;
  LoadedSettings s = LoadSettings(v.from, 0, &label);
  // A first default.toml or profile of one's own: the folder may not be there yet.
  std::string config = UserConfigDir();
  // This tests whether v.file begins with the config folder followed by "/". With config
  // "/home/u/.config/x", the file "/home/u/.config/x/mill.toml" matches, but a relative
  // "mill.toml" does not, so no folder is made for it.
  if (v.file.compare(0, config.size() + 1, config + "/") == 0 && !Exists(config))
    std::filesystem::create_directories(config);
  // The format follows the name (.toml gives TOML). Beside(s) carries the port, rate and XOFF
  // tolerance that only the TOML form can hold.
  WriteSettingsFile(v.file, s.record, FormatForPath(v.file), s.description, Beside(s));
  // The notes come after the write: the file is written anyway, and the notes say what the binary
  // form dropped.
  NoteDeviceLost(s, FormatForPath(v.file));
  fprintf(stderr, "vx: wrote %s from the %s\n", v.file.c_str(), label.c_str());
  return EXIT_DONE;
}

// When both --profile and a file are given, the profile wins and the file is ignored.
int SettingsShow(const CliValues& v) {
  LoadedSettings s;
  if (!v.from.profile.empty())
    s = LoadSettingsFile(ResolveProfile(v.from.profile, UserConfigDir(), ShippedProfileDir()));
  else if (!v.file.empty())
    s = LoadSettingsFile(v.file);
  else
    throw SettingsError("name a settings file, or a profile with --profile");
  // The notes are copied so SettingsToToml can append its own without changing s; the loader's
  // notes are printed first.
  std::vector<std::string> notes = s.notes;
  std::string toml = SettingsToToml(s.record, s.description, &notes, Beside(s));
  PrintNotes(notes);
  std::cout << toml;
  return EXIT_DONE;
}

// Every KEY=VALUE is split before the file is read, so a malformed pair fails without touching the
// file.
int SettingsSet(const CliValues& v) {
  std::vector<std::pair<std::string, std::string>> kvs;
  for (const std::string& kv : v.from.sets) kvs.push_back(SplitSetting(kv, v.from.setExample));
  LoadedSettings s = LoadSettingsFile(v.file);
  // A TOML file is changed by key in its own text, not rebuilt from the record.
  if (s.format == SettingsFormat::Toml) {
    SetKeysInTomlFile(v.file, kvs);
    return EXIT_DONE;
  }
  // Keys are applied in order to the in-memory record. The file is written only after the loop, so
  // a key refused part-way throws and leaves the file as it was.
  for (auto& [key, value] : kvs) {
    if (key == "description")
      throw SettingsError(
          "a binary settings file holds no description; only the TOML form does (vx settings "
          "convert " +
          v.file + " FILE.toml)");
    // A nonzero FastLineRateOf marks a rate the binary record cannot hold, the same case
    // NoteDeviceLost reports for lineRate.
    if (key == "baud" && FastLineRateOf(value) != 0)
      throw SettingsError("a binary settings file cannot hold " + value +
                          " baud; only the TOML form can (vx settings convert " + v.file + " FILE.toml)");
    SetSettingText(s.record, key, value);
  }
  // A file read in the older layout comes back in the current one. Both are read, but only the
  // current layout is written, so the change is announced.
  if (s.legacy) fprintf(stderr, "vx: %s is written in the current layout\n", v.file.c_str());
  WriteSettingsFile(v.file, s.record, SettingsFormat::Binary);
  return EXIT_DONE;
}

// The output form is chosen in this order: --to if given, then TOML for "-", then by the output
// name. For example, "out.bin --to toml" writes TOML.
int SettingsConvert(const CliValues& v) {
  LoadedSettings s = LoadSettingsFile(v.file);
  std::vector<std::string> notes = s.notes;
  SettingsFormat format = v.to == "toml"     ? SettingsFormat::Toml
                          : v.to == "binary" ? SettingsFormat::Binary
                          : v.output == "-"  ? SettingsFormat::Toml
                                             : FormatForPath(v.output);
  // The TOML text is built even when the binary form is written, so its notes are printed in both
  // cases.
  std::string toml = SettingsToToml(s.record, s.description, &notes, Beside(s));
  PrintNotes(notes);
  NoteDeviceLost(s, format);
  // Standard output skips the existence and --force check that a file output gets.
  if (v.output == "-") {
    if (format == SettingsFormat::Toml)
      std::cout << toml;
    else
      std::cout.write(reinterpret_cast<const char*>(s.record.data()), std::streamsize(s.record.size()));
    return EXIT_DONE;
  }
  if (Exists(v.output) && !v.force) throw SettingsError(v.output + " exists; add --force to replace it");
  WriteSettingsFile(v.output, s.record, format, s.description, Beside(s));
  return EXIT_DONE;
}

// Each key is printed as its name, then its meaning and its allowed values on indented lines.
int SettingsKeys() {
  for (const SettingKeyInfo& k : vx::SettingKeys())
    std::cout << k.name << "\n    " << k.meaning << "\n    allowed: " << k.allowed << "\n";
  return EXIT_DONE;
}

// The folder lines and the usage hint are printed even when no profile was found.
int Profiles() {
  std::string user = UserConfigDir(), shipped = ShippedProfileDir();
  std::vector<ProfileInfo> list = ListProfiles(user, shipped);
  if (list.empty()) std::cout << "No profiles found.\n";
  for (const ProfileInfo& p : list) {
    std::string name = p.name;
    // Short names are padded to 20 columns so the descriptions line up; "fanuc-iso" gets 11
    // spaces. Longer names are not cut, and push their description right.
    if (name.size() < 20) name.resize(20, ' ');
    std::cout << name << "  " << p.description << (p.user ? "  (yours)" : "")
              << (p.shadowed ? "  (yours of the same name comes first)" : "") << "\n";
  }
  std::cout << "\nShipped profiles: " << (shipped.empty() ? "(not found)" : shipped)
            << "\nYour profiles:    " << user << "/NAME.toml\n"
            << "Use one with: vx send FILE --profile NAME\n";
  return EXIT_DONE;
}

// --hash-token: the token from standard input (asked for without echo on a
// terminal), its hash on standard output, for [web] token_hash.
int HashToken() {
  // Echo is turned off only when standard input is a terminal whose settings could be read. A pipe
  // or a failed tcgetattr reads the line as it comes.
  std::string token;
  bool tty = isatty(0);
  termios saved{};
  if (tty && tcgetattr(0, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    fprintf(stderr, "the page's token: ");
    // TCSAFLUSH discards input typed before the switch, and the second call does the same after
    // the read; the saved settings bring echo back.
    tcsetattr(0, TCSAFLUSH, &quiet);
    std::getline(std::cin, token);
    tcsetattr(0, TCSAFLUSH, &saved);
    fprintf(stderr, "\n");
  } else {
    std::getline(std::cin, token);
  }
  // A trailing CR is stripped so a token from a CRLF file hashes the same as one typed in.
  if (!token.empty() && token.back() == '\r') token.pop_back();
  // The 12-character minimum is counted in bytes after the CR strip. A shorter token prints
  // nothing on standard output.
  if (token.size() < 12) {
    fprintf(stderr,
            "vx serve: a token needs at least 12 characters (e.g. from: head -c 18 /dev/urandom | base64)\n");
    return EXIT_USAGE;
  }
  std::string hash = serve::HashToken(token);
  // An empty hash is taken to mean no random salt could be had; that gives a failure status, not a
  // usage error.
  if (hash.empty()) {
    fprintf(stderr, "vx serve: the system gave no random numbers for the salt\n");
    return EXIT_FAILED;
  }
  printf("%s\n", hash.c_str());
  // The hint goes to stderr and only when stdout is a terminal, so redirected output holds just
  // the hash line.
  if (isatty(1)) fprintf(stderr, "put it in the config's [web] section as token_hash = \"...\"\n");
  return EXIT_DONE;
}

// --hash-token is checked first and works without --config. Otherwise --config is required;
// without --check this runs the service, with it the config is only loaded and summed up.
int Serve(const CliValues& v) {
  if (v.hashToken) return HashToken();
  if (v.config.empty()) {
    fprintf(stderr, "vx serve: --config FILE is needed: the shop's machines\n");
    return EXIT_USAGE;
  }
  if (!v.configCheck) return serve::RunService(v.config);
  try {
    serve::ServiceConfig c = serve::LoadConfig(v.config);
    printf("vx serve: %s: %zu machines; state in %s, control socket in %s\n", v.config.c_str(),
           c.machines.size(), c.stateDir.c_str(), c.runtimeDir.c_str());
    return EXIT_DONE;
  } catch (const serve::ConfigError& e) {
    fprintf(stderr, "vx serve: %s\n", e.what());
    return EXIT_USAGE;
  }
}

// The log the options name: --log, else the one --config says, else the
// service's default for this user, else the system service's.
std::string LogPath(const CliValues& v) {
  // A ConfigError from LoadConfig is not caught here; Log turns it into a usage error.
  if (!v.logPath.empty()) return v.logPath;
  // Only the log's place is wanted: the machines' folders are not looked at.
  if (!v.config.empty()) return serve::LoadConfig(v.config, false).logPath;
  // The system path is returned when the user's own log is missing, even if that path does not
  // exist either; ReadLog then reports why.
  std::string own = serve::DefaultStateDir() + "/transfers.db";
  return Exists(own) ? own : "/var/lib/varnolix/transfers.db";
}

// The filter is built first and --since is checked before any config or log is opened.
int Log(const CliValues& v) {
  serve::LogFilter f;
  f.machine = v.machine;
  f.failed = v.failed;
  if (!v.since.empty()) {
    // SinceText resolves the text against the current time and returns empty for anything it
    // cannot read, which becomes a usage error.
    f.since = serve::SinceText(v.since, serve::UnixNow());
    if (f.since.empty()) {
      fprintf(stderr,
              "vx: --since %s: give a date (2026-12-13), a date and time (2026-12-13T09:00) or a "
              "time back from now (30m, 2h, 7d)\n",
              v.since.c_str());
      return EXIT_USAGE;
    }
  }
  std::string path;
  try {
    path = LogPath(v);
  } catch (const serve::ConfigError& e) {
    fprintf(stderr, "vx log: %s\n", e.what());
    return EXIT_USAGE;
  }
  std::vector<serve::LogRow> rows;
  std::string why;
  if (!serve::ReadLog(path, f, &rows, &why)) {
    fprintf(stderr, "vx log: %s\n", why.c_str());
    return EXIT_FAILED;
  }
  // The CSV header is printed once, before the rows, even when there are none. --json and --csv
  // exclude each other at parse time, so only one format applies.
  if (v.csv) printf("%s\n", serve::CsvHeader().c_str());
  for (const serve::LogRow& r : rows) {
    std::string line = v.json ? serve::RowJson(r) : v.csv ? serve::RowCsv(r) : serve::RowText(r);
    printf("%s\n", line.c_str());
  }
  return EXIT_DONE;
}

// Serial devices found under /dev and /sys are listed first, then the network ports found from the
// user's config folder.
int Ports() {
  std::cout << FormatPorts(ScanPorts("/dev", "/sys"))
            << FormatNetworkPorts(FindNetworkPorts(UserConfigDir()));
  return EXIT_DONE;
}

const char* const settingsHelp =
    "Settings come from --profile NAME|FILE.toml or --settings FILE (a binary record or a TOML form);\n"
    "without either, from ~/.config/varnolix/default.toml if it exists, else vx's built-in settings.\n"
    "--set KEY=VALUE changes one key for this run; vx settings keys lists the keys.";

// The same CliValues fields are bound for send and for receive. That works because only one
// subcommand is parsed per run. --force is added once per branch, because it means something
// different for each.
void AddTransferOptions(CLI::App* cmd, CliValues& v, bool receive) {
  cmd->add_option("file", v.data,
                  receive ? "the file to receive into, or - for standard output"
                          : "the file to send, or - for standard input")
      ->required();
  AddSettingsOptions(cmd, &v.from, "change a settings key for this run, e.g. --set baud=19200 (repeatable)");
  cmd->add_option("--port", v.port,
                  "the serial device for the settings' COM port, e.g. /dev/ttyUSB0 (vx ports lists them)");
  cmd->add_option("--wait", v.waitSeconds,
                  "seconds to wait for a named port that is not there yet (default 3; 0: do not wait)")
      ->check(CLI::Range(0.0, 86400.0));
  // capture_default_str shows v.onTimeout's value at build time as the default in --help.
  cmd->add_option(
         "--on-timeout", v.onTimeout,
         "without a terminal, the answer when the machine holds the line too long: abort, retry or ignore")
      ->check(CLI::IsMember({"abort", "retry", "ignore"}))
      ->capture_default_str();
  cmd->add_option("--texts", v.texts, "a texts file of 'number = text' lines replacing vx's message texts");
  cmd->add_flag("--batch,-b", v.batch, "never wait for a person, even on a terminal (as without one)");
  if (receive) cmd->add_flag("--force,-f", v.force, "replace the file if it exists");
  cmd->add_option("--machine,-m", v.machine,
                  receive ? "through the running service (vx serve): the machine's next punched program"
                          : "through the running service (vx serve): send when the machine's port is free");
  cmd->add_option("--service", v.service, "the service's control socket (default: found as vx status says)");
  if (!receive) {
    cmd->add_flag("--force,-f", v.force, "send even when the check before it finds something");
    cmd->add_flag("--check", v.check,
                  "only check the program against the code and the send mode: status 0 clean, 4 not");
  }
}

}  // namespace

// Every option is bound by reference to a field of v, so v must outlive parse and the command that
// reads it.
std::unique_ptr<CLI::App> MakeCli(CliValues& v) {
  auto app = std::make_unique<CLI::App>(
      "vx: send NC programs to a machine tool over a serial line and receive them back, with varnolix.");
  app->name("vx");
  app->set_version_flag("--version", std::string("vx ") + VX_VERSION);
  app->require_subcommand(1);
  app->footer(
      "Exit status: 0 the transfer ended normally (or the command did its work), 1 it was aborted or\n"
      "failed, 2 a usage or settings error, 3 done with warnings (the summary lists what may have\n"
      "changed the data), 4 the check before a send found something and nothing was sent; the port:\n"
      "10 no such device, 11 no permission, 12 held by another program, 13 not a serial device.\n\n"
      "Examples:\n"
      "  vx ports\n"
      "  vx send part.nc --profile fanuc-iso --port /dev/ttyUSB0\n"
      "  vx receive back.nc --profile haas-xon --port /dev/ttyUSB0\n"
      "  vx settings new mill.toml --profile fanuc-iso && vx settings set mill.toml baud=4800\n\n"
      "vx COMMAND --help tells more about each command; man vx tells all.");

  auto* send = app->add_subcommand("send", "send a file (or standard input) to the machine");
  AddTransferOptions(send, v, false);
  send->footer(
      std::string(settingsHelp) +
      "\n\nWhile sending: Esc or F10 asks whether to abort, Ctrl-C aborts at once, Space, Home or End\n"
      "pause and then step (Enter goes on normally), Ctrl-S pauses.");
  auto* receive = app->add_subcommand("receive", "receive a file (or to standard output) from the machine");
  AddTransferOptions(receive, v, true);
  // This undoes the required() from AddTransferOptions for receive only, so a --machine receive
  // needs no file.
  receive->get_option("file")->required(false);
  receive->footer(std::string(settingsHelp) +
                  "\n\nWhile receiving: Esc or F10 asks whether to abort, Ctrl-C aborts at once; what has\n"
                  "arrived is kept either way.");

  auto* settings = app->add_subcommand("settings", "make, show, change and convert settings files");
  settings->require_subcommand(1);
  settings->footer(
      "A settings file is either the binary record varnolix reads (276 bytes; both layouts are read,\n"
      "the current one is written) or its readable TOML form (a name ending in .toml).");
  auto* sNew =
      settings->add_subcommand("new", "write a new settings file (binary, or TOML for a .toml name)");
  sNew->add_option("file", v.file, "the file to write")->required();
  auto* newProfile =
      sNew->add_option("--profile,-p", v.from.profile, "start from this profile instead of the defaults");
  auto* newSettings = sNew->add_option("--settings,-s", v.from.settings, "start from this settings file");
  // Giving both --profile and --settings to settings new is a parse error.
  newProfile->excludes(newSettings);
  // Each --set takes one value, and repeats are gathered into v.from.sets rather than the last one
  // replacing the others.
  sNew->add_option("--set", v.from.sets, "change a key, e.g. --set parity=odd (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sNew->add_flag("--force,-f", v.force, "replace the file if it exists");
  auto* sShow = settings->add_subcommand("show", "print a settings file or profile in the TOML form");
  sShow->add_option("file", v.file, "the settings file");
  sShow->add_option("--profile,-p", v.from.profile, "show this profile instead");
  auto* sSet =
      settings->add_subcommand("set", "change keys in a settings file: vx settings set FILE KEY=VALUE...");
  sSet->add_option("file", v.file, "the settings file to change")->required();
  sSet->add_option("keyvalues", v.from.sets, "KEY=VALUE pairs, e.g. baud=9600 parity=even eol_string=^M^J")
      ->required();
  auto* sConvert = settings->add_subcommand("convert", "convert between the binary record and the TOML form");
  sConvert->add_option("input", v.file, "the file to read (either form, either layout)")->required();
  sConvert
      ->add_option("output", v.output,
                   "the file to write; its name ending in .toml gives the TOML form; - for standard output")
      ->required();
  sConvert->add_option("--to", v.to, "the form to write, whatever the name: toml or binary")
      ->check(CLI::IsMember({"toml", "binary"}));
  sConvert->add_flag("--force,-f", v.force, "replace the output file if it exists");
  settings->add_subcommand("keys", "list the settings keys with their allowed values");

  // A subcommand takes its parent's footer unless it has its own.
  app->add_subcommand("profiles", "list the machine profiles, shipped and your own (~/.config/varnolix)")
      ->footer("Use one with vx send FILE --profile NAME; your own go in ~/.config/varnolix/NAME.toml.");
  app->add_subcommand("ports", "list the serial ports, with USB adapter details and latency warnings")
      ->footer(
          "Use one with vx send FILE --port DEVICE; a stable name under /dev/serial/by-id survives "
          "replugging.");
  // The simulator's commands parse their own options (vx sim --help).
  app->add_subcommand("sim", "a simulated machine tool on a pseudo-terminal, to try vx without a machine")
      ->allow_extras();
  app->add_subcommand("tape", "draw the tape that sending a file would punch, as an SVG picture")
      ->allow_extras();

  auto* serveCmd =
      app->add_subcommand("serve", "the shop-floor service: every machine in a config listening");
  serveCmd->add_option("--config,-c", v.config, "the shop's config file (TOML, [[machine]] tables)");
  serveCmd->add_flag("--check", v.configCheck, "only read and check the config");
  serveCmd->add_flag("--hash-token", v.hashToken,
                     "read the page's token from standard input and print its hash for [web] token_hash");
  serveCmd->footer(
      "SIGTERM ends every transfer through its abort path and stops; SIGHUP re-reads the config.\n"
      "With a [web] section it serves the shop-floor page (docs/page.md).\n"
      "docs/service.md and dist/shop.toml tell how to set it up.");
  auto* status = app->add_subcommand("status", "what each machine of the running service is doing");
  status->add_option("--service", v.service, "the service's control socket");
  auto* cancel = app->add_subcommand("cancel", "abort a machine's transfer in the running service");
  cancel->add_option("--machine,-m", v.machine, "the machine")->required();
  cancel->add_option("--service", v.service, "the service's control socket");
  auto* log = app->add_subcommand("log", "list the service's transfer log");
  log->add_option("--machine,-m", v.machine, "only this machine's rows");
  log->add_option("--since", v.since, "only rows from then on: 2026-12-13, 2026-12-13T09:00, 30m, 2h, 7d");
  log->add_flag("--failed", v.failed, "only rows that are not ok or unchanged");
  auto* json = log->add_flag("--json", v.json, "one JSON object per line");
  auto* csv = log->add_flag("--csv", v.csv, "comma-separated values with a header line");
  json->excludes(csv);
  log->add_option("--log", v.logPath, "the log database (default: the service's)");
  log->add_option("--config,-c", v.config, "the log that this service config names");
  return app;
}

// An unknown first word, named with the command it most likely meant; empty
// when the word is a command or an option.
std::string UnknownCommand(CLI::App& app, const std::string& word) {
  // Candidates are only the top-level commands. An exact match returns empty, so CLI11 parses it
  // normally.
  if (word.empty() || word[0] == '-') return "";
  std::string best;
  // Starting at 3 with a strict < means only distances 0 to 2 are suggested, and the first of
  // equally near names is kept; "serv" suggests "serve".
  size_t bestDist = 3;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == word) return "";
    size_t d = form::EditDistance(word, sub->get_name());
    if (d < bestDist) bestDist = d, best = sub->get_name();
  }
  return "unknown command '" + word + "'" + (best.empty() ? "" : "; did you mean '" + best + "'?") +
         " (vx --help lists the commands)";
}

int RunCli(int argc, char** argv) {
  CliValues v;
  auto app = MakeCli(v);
  // The first word is checked before parsing, so a mistyped command gets a suggestion instead of
  // CLI11's general error.
  if (argc > 1) {
    std::string unknown = UnknownCommand(*app, argv[1]);
    if (!unknown.empty()) {
      fprintf(stderr, "vx: %s\n", unknown.c_str());
      return EXIT_USAGE;
    }
  }
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app->exit prints the help, the version or the parse error and returns 0 only for --help and
    // --version, which map to EXIT_DONE.
    int code = app->exit(e);
    return code == 0 ? EXIT_DONE : EXIT_USAGE;
  }
  try {
    // Only SettingsError is caught here; any other exception leaves RunCli. settings is reached
    // last, and its required subcommand means one of the five branches below matches.
    if (app->got_subcommand("send")) return Transfer(v, false);
    if (app->got_subcommand("receive")) return Transfer(v, true);
    if (app->got_subcommand("profiles")) return Profiles();
    if (app->got_subcommand("ports")) return Ports();
    if (app->got_subcommand("serve")) return Serve(v);
    if (app->got_subcommand("status")) return serve::ClientStatus(serve::FindServiceSocket(v.service));
    if (app->got_subcommand("cancel"))
      return serve::ClientCancel(serve::FindServiceSocket(v.service), v.machine);
    if (app->got_subcommand("log")) return Log(v);
    if (app->got_subcommand("sim") || app->got_subcommand("tape")) {
      fprintf(stderr, "vx: this vx was built without the simulator\n");
      return EXIT_FAILED;
    }
    CLI::App* s = app->get_subcommand("settings");
    if (s->got_subcommand("new")) return SettingsNew(v);
    if (s->got_subcommand("show")) return SettingsShow(v);
    if (s->got_subcommand("set")) return SettingsSet(v);
    if (s->got_subcommand("convert")) return SettingsConvert(v);
    if (s->got_subcommand("keys")) return SettingsKeys();
  } catch (const SettingsError& e) {
    fprintf(stderr, "vx: %s\n", e.what());
    return EXIT_USAGE;
  }
  // Reached only when a settings subcommand matched none of the branches above.
  return EXIT_USAGE;
}

}  // namespace vx
