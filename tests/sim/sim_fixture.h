// Runs one transfer between the simulated machine and the real varnolix: the
// machine in a thread of the test, varnolix as a child process with its port
// on the machine's pseudo-terminal, and the test host as its host window.
// Keys that a fatal report waits for (idle timeout, line error) are typed at
// once, as a batch host would.
#pragma once
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/settings_form.h"
#include "sim/machine.h"
#include "sim/profile.h"
#include "tests/system/support/test_host.h"

extern char** environ;

namespace simtest {

constexpr uint16_t kHostHandle = 0x5A17;
constexpr int kProgramSeconds = 60;
// Runs of a transfer whose machine fell behind the line, at most (see RunUntil).
constexpr int kLateRuns = 5;

// A short program that every code set can carry.
inline const std::vector<std::string> kProgram = {"%", "O0001", "N10 G01 X10.5 Y-2.25 F100", "N20 M30", "%"};

struct Transfer {
  std::string toml;           // the settings of both ends
  bool machineSends = false;  // else varnolix sends
  std::vector<std::string> program = kProgram;
  std::function<void(sim::MachineOptions&)> tweak;  // machine options beyond the settings
};

struct Outcome {
  sim::MachineReport machine;
  std::vector<std::string> received;  // varnolix's data file, line by line (CR LF taken off)
  std::string receivedBytes;
  std::string printed;  // what varnolix printed to its host
  bool varnolixEnded = false;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/simtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the settings record that varnolix loads.
  std::string WriteSettings(const std::string& toml) {
    vx::RecordBytes rec = vx::ParseSettingsToml(toml, "test settings").record;
    std::string path = dir_ + "/settings.set";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rec.data()), long(rec.size()));
    return path;
  }

  Outcome Run(const Transfer& t) {
    Outcome out;
    std::string settings = WriteSettings(t.toml);
    std::string program = dir_ + "/program.nc";
    {
      std::ofstream p(program, std::ios::binary);
      for (const std::string& l : t.program) p << l << "\r\n";
    }
    std::string data = t.machineSends ? dir_ + "/received.nc" : program;

    sim::MachineOptions o;
    sim::ApplyRecord(vx::ParseSettingsToml(t.toml, "test settings").record, t.machineSends, &o);
    o.sendFile = t.machineSends ? program : "";
    o.startDelayMs = 100;
    o.log = nullptr;
    if (t.tweak) t.tweak(o);
    int stop = eventfd(0, EFD_CLOEXEC);
    o.stopFd = stop;
    std::promise<std::string> ready;
    bool told = false;
    o.onReady = [&](const std::string& name) {
      told = true;
      ready.set_value(name);
    };
    std::future<std::string> name = ready.get_future();
    std::thread machine([&] {
      out.machine = sim::RunMachine(o);
      if (!told) ready.set_value("");
    });
    std::string port = name.get();
    EXPECT_FALSE(port.empty()) << out.machine.setupError;

    testhost::TestHost host;
    host.SetText(1168, "<FATAL>");
    host.SetText(1169, "<IDLE>");
    host.OnFrame([&host](const testhost::Frame& f) {
      if (f.kind == testhost::kPrint &&
          (f.payload.find("<IDLE>") != std::string::npos || f.payload.find("<FATAL>") != std::string::npos))
        host.PostChar(0x0D, 0x1C);
    });
    EXPECT_TRUE(host.Start(dir_ + "/run", kHostHandle));

    if (!port.empty()) out.varnolixEnded = RunVarnolix(t.machineSends, settings, data, port);

    // The machine ends when varnolix has closed the line; it is stopped only
    // when varnolix never came.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!out.machine.peerOpened && std::chrono::steady_clock::now() < deadline && !out.varnolixEnded)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!out.varnolixEnded) {
      uint64_t one = 1;
      EXPECT_EQ(write(stop, &one, sizeof one), ssize_t(sizeof one));
    }
    machine.join();
    close(stop);
    out.printed = host.PrintedText();
    host.Stop();
    if (t.machineSends) {
      out.receivedBytes = ReadFile(data);
      out.received = SplitCrLf(out.receivedBytes);
    }
    return out;
  }

  // Runs t again while the machine fell behind the line (a loaded computer)
  // and the case under test did not come about: a machine that reads late
  // sends its XOFF late, and may take the whole program before the other side
  // could meet the case. A run on time, or the last one, is judged as it is.
  Outcome RunUntil(const Transfer& t, const std::function<bool(const Outcome&)>& reached) {
    Outcome out;
    for (int run = 1; run <= kLateRuns; ++run) {
      out = Run(t);
      if (reached(out) || out.machine.lateReads == 0) break;
    }
    return out;
  }

  // Runs varnolix to its end; false when it did not end in time (then killed).
  bool RunVarnolix(bool receive, const std::string& settings, const std::string& data,
                   const std::string& port) {
    std::string exe = std::string(VARNOLIX_BIN_DIR) + "/varnolix";
    char handle[8];
    snprintf(handle, sizeof handle, "%04X", kHostHandle);
    std::vector<std::string> args = {exe, receive ? "1" : "0", handle, settings, data};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("VARNOLIX_", 0) != 0) env.push_back(*e);
    env.push_back("VARNOLIX_COM1=" + port);
    env.push_back("VARNOLIX_RUNTIME_DIR=" + dir_ + "/run");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << exe;
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProgramSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "varnolix did not end";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string dir_;
};

}  // namespace simtest
