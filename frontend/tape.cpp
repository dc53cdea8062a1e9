// `vx tape FILE`: the tape that sending FILE would punch. The codes come from
// the real send: vx send (and so varnolix) runs against a capture port, a
// simulated machine that reads in the settings' send mode without flow
// control and keeps every row; the rows are then drawn (sim/tape.h). The capture
// runs at a fast rate and without character delay, which changes when the rows
// come but not which rows they are.
#include "frontend/tape.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "frontend/paths.h"
#include "frontend/settings_form.h"
#include "frontend/settings_sources.h"
#include "sim/machine.h"
#include "sim/profile.h"
#include "sim/tape.h"

// Handed to posix_spawn so each child gets this process's environment.
extern char** environ;

namespace vx {

namespace {

// Set both in the capture record and in the machine's line options, so vx send and the capture
// port agree on the rate.
constexpr uint32_t CAPTURE_BAUD = 57600;
// How long to wait, after vx send has returned, for the machine to end by itself before it is told
// to stop.
constexpr int CAPTURE_END_WAIT_MS = 5000;
// A picture of more rows grows past what a viewer opens (some 400 bytes a row).
constexpr size_t DEFAULT_MAX_ROWS = 20000;

// Splits PATH on ':' and returns the first non-empty directory holding an executable name. Returns
// "" when PATH is unset or nothing matches.
std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && vx::IsExecutableFile(dir + "/" + name)) return dir + "/" + name;
  return "";
}

// Runs argv with standard output to /dev/null and standard error to errPath;
// the exit status, or -1 when it cannot be started.
int RunQuietly(const std::vector<std::string>& args, const std::string& errPath) {
  // The pointers point into args, so they stay valid only while args lives. execve needs the
  // terminating null.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input from /dev/null, so the child can never wait on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // argv[0] is used as the path itself, with no PATH search, so callers pass full paths.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reads as 128 plus the signal, e.g. 137 for signal 9. Either way it
  // is nonzero, so callers treat it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string DefaultOutput(const std::string& file) {
  std::filesystem::path p(file);
  // Only the stem is kept, so the picture lands in the current directory: "progs/part7.nc" gives
  // "part7.svg".
  return p.stem().string() + ".svg";
}

}  // namespace

int TapeMain(int argc, char** argv) {
  CLI::App app(
      "Draws the tape that sending FILE would punch, as an SVG picture (and a PNG where\n"
      "rsvg-convert is installed). The rows come from a real send of FILE to a capture port.");
  app.name("vx tape");
  std::string file, output, png;
  // The tape of the settings named, or of the built-in record, not the person's default.
  vx::SettingsSources from;
  from.userDefault = false;
  // An empty example makes a malformed --set error name no example.
  from.setExample = "";
  int perStrip = 120;
  size_t maxRows = DEFAULT_MAX_ROWS;
  bool force = false;
  app.add_option("file", file, "the program to send")->required()->check(CLI::ExistingFile);
  vx::AddSettingsOptions(&app, &from, "change a settings key, e.g. --set header_text=PART7 (repeatable)");
  app.add_option("--output,-o", output, "the SVG file to write (default: FILE's name with .svg, here)");
  app.add_option("--png", png, "the PNG file to write (default: beside the SVG, when rsvg-convert is there)");
  app.add_option("--rows-per-strip", perStrip, "rows of tape in each strip of the picture")
      ->capture_default_str();
  app.add_option("--max-rows", maxRows, "draw at most this many rows, the first ones (0: all of them)")
      ->capture_default_str();
  app.add_flag("--force,-f", force, "replace the picture if it exists");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    // app.exit returns 0 for --help and similar, and every real parse error is mapped to exit code
    // 2.
    return code == 0 ? 0 : 2;
  }
  if (output.empty()) output = DefaultOutput(file);
  std::string converter = FindOnPath("rsvg-convert");
  // A PNG is implied only when rsvg-convert was found. An explicit --png without it is refused
  // only after the SVG is written.
  if (png.empty() && !converter.empty())
    png = std::filesystem::path(output).replace_extension(".png").string();
  // Both targets are checked before anything runs. An empty png is skipped.
  for (const std::string& picture : {output, png}) {
    if (force || picture.empty() || !std::filesystem::exists(picture)) continue;
    fprintf(stderr, "vx tape: %s exists; add --force to replace it, or name another with -o\n",
            picture.c_str());
    return 2;
  }

  vx::RecordBytes record;
  try {
    record = vx::LoadSettings(from).record;
  } catch (const vx::SettingsError& e) {
    fprintf(stderr, "vx tape: %s\n", e.what());
    return 2;
  }
  std::string vxPath = vx::ExeDir() + "/vx";
  if (!vx::IsExecutableFile(vxPath)) {
    fprintf(stderr, "vx tape: %s is not there; vx tape runs vx send\n", vxPath.c_str());
    return 2;
  }

  // The capture: the same settings at a fast rate, no delay, no tape rows on screen.
  sim::MachineOptions o;
  sim::ApplyRecord(record, false, &o);
  vx::RecordBytes capture = record;
  // The machine options come from the unchanged record. Only the copy written for vx send gets the
  // fast rate, no character delay and display bit 0 cleared.
  vx::SetField(capture, "baud", CAPTURE_BAUD);
  vx::SetField(capture, "charDelay", 0);
  vx::SetField(capture, "displayFlags", vx::GetField(capture, "displayFlags") & ~1u);
  o.line.baud = CAPTURE_BAUD;
  o.bufferBytes = 0;
  // keepRows makes the report carry every row received; rows is what gets drawn.
  o.keepRows = true;
  o.startDelayMs = 50;
  o.log = nullptr;

  char tmpl[] = "/tmp/vx-tape-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    perror("vx tape: temporary folder");
    return 1;
  }
  std::string tmp = tmpl;
  std::string settingsPath = tmp + "/capture.set", errPath = tmp + "/vx.err";
  // The capture record is written raw, as a binary settings file for vx send --settings.
  std::ofstream(settingsPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(capture.data()), std::streamsize(capture.size()));

  // Writing to this eventfd tells RunMachine to stop; it is written after the send, whatever the
  // outcome.
  int stop = eventfd(0, EFD_CLOEXEC);
  o.stopFd = stop;
  std::string port;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  o.onReady = [&](const std::string& name) {
    std::lock_guard<std::mutex> lock(m);
    port = name;
    ready = true;
    cv.notify_all();
  };
  sim::MachineReport r;
  bool done = false;
  // The thread also sets ready when RunMachine returns, so the wait below ends even if onReady
  // never fires. port then stays empty, the send is skipped and status stays -1.
  std::thread machine([&] {
    r = sim::RunMachine(o);
    std::lock_guard<std::mutex> lock(m);
    ready = done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  int status = -1;
  if (!port.empty())
    status =
        RunQuietly({vxPath, "send", file, "--settings", settingsPath, "--port", port, "--batch"}, errPath);
  {
    std::unique_lock<std::mutex> lock(m);
    // The wait is bounded; the stop at 388 is sent whether or not the machine has finished.
    cv.wait_for(lock, std::chrono::milliseconds(CAPTURE_END_WAIT_MS), [&] { return done; });
  }
  uint64_t one = 1;
  if (write(stop, &one, sizeof one) < 0) perror("vx tape");
  machine.join();
  close(stop);
  // The error text is read before remove_all deletes the folder holding it.
  std::ifstream errIn(errPath);
  std::stringstream err;
  err << errIn.rdbuf();
  std::filesystem::remove_all(tmp);
  // A machine setup failure is reported before any send error, since no send could have reached
  // it.
  if (r.setupFailed) {
    fprintf(stderr, "vx tape: %s\n", r.setupError.c_str());
    return 1;
  }
  if (status != 0) {
    fprintf(stderr, "vx tape: the send to the capture port did not end normally:\n%s", err.str().c_str());
    // With rows captured, a failed send still yields a picture of what arrived, and the exit code
    // is 1.
    if (r.rows.empty()) return 1;
  }

  sim::TapeOptions t;
  t.code = o.code;
  t.line = o.line;
  t.rowsPerStrip = perStrip;
  t.title = std::filesystem::path(file).filename().string() + " as punched";
  std::vector<uint8_t> rows = r.rows;
  if (maxRows > 0 && rows.size() > maxRows) {
    fprintf(stderr,
            "vx tape: warning: the tape has %zu rows (%.0f m); the picture shows the first %zu "
            "(--max-rows 0 draws them all)\n",
            rows.size(), double(rows.size()) * 0.00254, maxRows);
    // Only the copy is cut, so the count printed below is the whole tape's.
    rows.resize(maxRows);
    t.title += ", the first " + std::to_string(maxRows) + " rows";
  }
  std::ofstream svg(output);
  svg << sim::DrawTapeSvg(rows, t);
  svg.close();
  // Checked after close, so a failed flush also counts as a failed write.
  if (!svg) {
    fprintf(stderr, "vx tape: cannot write %s\n", output.c_str());
    return 1;
  }
  printf("vx tape: %s, %zu rows\n", output.c_str(), r.rows.size());
  if (!png.empty()) {
    if (converter.empty()) {
      fprintf(stderr, "vx tape: no PNG: rsvg-convert is not installed (Debian: librsvg2-bin)\n");
      return 1;
    }
    if (RunQuietly({converter, "-o", png, output}, "/dev/null") != 0) {
      fprintf(stderr, "vx tape: rsvg-convert could not make %s\n", png.c_str());
      return 1;
    }
    printf("vx tape: %s\n", png.c_str());
  }
  // The SVG (and PNG) are written, but a send that did not end normally still makes the exit code
  // 1.
  return status == 0 ? 0 : 1;
}

}  // namespace vx
