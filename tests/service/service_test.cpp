// The service end to end: the built vx serving three scripted machines on
// pseudo-terminals, its varnolix processes, the files it stores, the
// control socket through vx status/send, and the SQLite log through vx log.
// The machines run at 38400 with a 1 s idle timeout, so each reception ends
// a second after its last character.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "frontend/program.h"
#include "harness.h"
#include "service/translog.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

// Polls done every 50 ms until it holds or the deadline passes, returning false on timeout so each
// caller decides whether that is fatal; the condition is checked before the clock, so one already
// true returns true at once.
bool WaitUntil(const std::function<bool()>& done, double seconds = 15) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string ReadPath(const std::string& path) {
  // Binary mode keeps the \r\n the machines punch byte for byte; a file that cannot be opened
  // reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, without the service's temporary files.
std::vector<std::string> Names(const std::string& folder) {
  // Names starting with a dot are skipped, such as the .part file a reception writes into, and the
  // list is sorted so tests can index it in a fixed order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename();
    if (n[0] != '.') names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each test runs against three pseudo-terminal machines m1 to m3 and a fresh folder; a test that
// changes idleS, ports, requestDelay or profileName must call WriteConfig again before Start.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped tests never reach Start, so TearDown finds no service to stop.
    if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
    options = IsolatedOptions(dir);
    // One program folder per machine; a machine without a device would leave its port empty in the
    // config.
    for (int i = 0; i < 3; ++i) {
      std::string n = "m" + std::to_string(i + 1);
      fs::create_directories(dir.File("progs/" + n));
      ASSERT_FALSE(machines[i].device().empty());
    }
    // 50 bytes, the size the DIRLIST answer is expected to report; N1200 is the block a BL=
    // request starts from, and N1210 M30 is the last line the request tests wait for.
    WriteFile(dir.File("progs/m1/O1234.nc"), "%\nO1234 (PART)\nN10 G0 X0\nN1200 G1 X12\nN1210 M30\n%\n");
    // secret.nc lies outside every program folder, and link.nc points at it from inside m1's, so a
    // request for link.nc must be refused and SECRET must never reach the machine.
    WriteFile(dir.File("secret.nc"), "%\nO7777 (SECRET)\n%\n");
    fs::create_symlink(dir.File("secret.nc"), dir.File("progs/m1/link.nc"));
    WriteConfig("");
  }
  void TearDown() override {
    if (service) Stop();
  }

  // The top text goes first because in TOML every key after a [[machine]] header belongs to that
  // table, so a top-level key such as log must come before the first one.
  void WriteConfig(const std::string& top) {
    std::string text = top + "state_dir = \"state\"\nruntime_dir = \"run\"\n";
    for (int i = 0; i < 3; ++i) {
      std::string n = "m" + std::to_string(i + 1);
      // An entry in ports replaces the pseudo-terminal's device, for a port that is missing or
      // made by the simulator.
      std::string port = ports[i].empty() ? machines[i].device() : ports[i];
      text += "[[machine]]\nname = \"" + n + "\"\nport = \"" + port + "\"\nprofile = \"" + VX_SOURCE_DIR +
              "/profiles/" + profileName + ".toml\"\nprograms = \"progs/" + n + "\"\nreceived = \"in/" + n +
              "\"\nbaud = 38400\nidle_timeout = " + std::to_string(idleS[i]) +
              "\nrequest_delay = " + requestDelay + "\n";
    }
    dir.Write("shop.toml", text);
  }
  void Start() {
    service =
        std::make_unique<Vx>(std::vector<std::string>{"serve", "--config", dir.File("shop.toml")}, options);
    // A failed wait is fatal, so callers wrap Start in ASSERT_NO_FATAL_FAILURE; m3 is the last
    // machine in the config.
    ASSERT_TRUE(WaitUntil([&] { return Status().find("m3 ") != std::string::npos; })) << service->Err();
  }
  int Stop() {
    // Standard error is kept in last before the Vx object is destroyed, since it cannot be read
    // afterwards; the return value is the service's exit status.
    kill(service->pid(), SIGTERM);
    int status = service->Wait(20);
    last = service->Err();
    service.reset();
    return status;
  }
  // In vx's own runtime folder, where vx finds it without --service.
  std::string Socket() const { return dir.File("run/serve.sock"); }
  std::string Status() { return RunVx({"status"}, options).out; }
  // "m1 listening": every word of what follows the name, on the machine's line.
  bool StatusSays(const std::string& machine, const std::string& what) {
    std::string s = Status();
    size_t at = s.find(machine + " ");
    return at != std::string::npos && s.find(what, at) < s.find('\n', at);
  }
  std::vector<serve::LogRow> Rows() {
    std::vector<serve::LogRow> rows;
    std::string why;
    // The read error is ignored; a log that cannot be read counts as having no rows.
    serve::ReadLog(dir.File("state/transfers.db"), {}, &rows, &why);
    return rows;
  }
  // The file test is a substring match, and the default empty string matches every file, so
  // Logged("m1", "failed") matches any failed row of m1.
  bool Logged(const std::string& machine, const std::string& result, const std::string& file = "") {
    for (const serve::LogRow& r : Rows())
      if (r.machine == machine && r.result == result && r.file.find(file) != std::string::npos) return true;
    return false;
  }
  // The varnolix that holds a machine's line.
  static pid_t Holder(const std::string& device) {
    // Takes the first holder whose text starts with varnolix and reads the number after the 9
    // characters of "(process "; stoi stops at the first non-digit. Returns 0 when no varnolix
    // holds the device.
    for (const std::string& h : vx::DeviceHolders(device)) {
      size_t at = h.find("(process ");
      if (h.rfind("varnolix", 0) == 0 && at != std::string::npos) return pid_t(std::stoi(h.substr(at + 9)));
    }
    return 0;
  }

  TempDir dir;
  Machine machines[3];
  VxOptions options;
  std::unique_ptr<Vx> service;
  std::string last;  // the stopped service's standard error
  // Idle timeouts in seconds, one per machine, written as idle_timeout.
  int idleS[3] = {1, 1, 1};
  std::string ports[3];  // a port other than the scripted machine's
  // Written into the TOML as it stands, so it must be a valid number.
  std::string requestDelay = "0.3";
  std::string profileName = "haas-xon";
};

TEST_F(ServiceTest, StoresEachPunchedProgramUnderItsNumberKeepingEveryEarlierCopy) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(WaitUntil([&] {
    return StatusSays("m1", "listening") && StatusSays("m2", "listening") && StatusSays("m3", "listening");
  })) << Status();
  std::string in1 = dir.File("in/m1"), in2 = dir.File("in/m2");
  machines[0].Send("%\r\nO1234 (A)\r\nG0 X0\r\n%\r\n");
  // Without an O number the stored name starts with the machine's name.
  machines[1].Send("G1 X1\r\nG1 X2\r\n");  // no number: a stamped name
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(in1 + "/O1234.nc"); })) << service->Err();
  // Stored exactly as punched, \r\n included.
  EXPECT_EQ(ReadPath(in1 + "/O1234.nc"), "%\r\nO1234 (A)\r\nG0 X0\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Names(in2).size() == 1; })) << service->Err();
  EXPECT_EQ(Names(in2)[0].rfind("m2-", 0), 0u) << Names(in2)[0];

  // A second O1234 replaces O1234.nc and moves the earlier copy to a second name.
  machines[0].Send("%\r\nO1234 (B)\r\nG0 X1\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Names(in1).size() == 2; })) << service->Err();
  EXPECT_EQ(ReadPath(in1 + "/O1234.nc"), "%\r\nO1234 (B)\r\nG0 X1\r\n%\r\n");
  // Whichever of the two sorted names is not O1234.nc holds the earlier copy A.
  std::string backup = Names(in1)[0] == "O1234.nc" ? Names(in1)[1] : Names(in1)[0];
  EXPECT_EQ(ReadPath(in1 + "/" + backup), "%\r\nO1234 (A)\r\nG0 X0\r\n%\r\n");

  // An identical program is logged unchanged and adds no third file.
  machines[0].Send("%\r\nO1234 (B)\r\nG0 X1\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "unchanged"); })) << service->Err();
  EXPECT_EQ(Names(in1).size(), 2u);

  Result log = RunVx({"log", "--json", "--machine", "m1", "--config", dir.File("shop.toml")}, options);
  EXPECT_EQ(log.status, 0) << log.err;
  // 24 bytes is the size of copy A: "%\r\n" 3 + "O1234 (A)\r\n" 11 + "G0 X0\r\n" 7 + "%\r\n" 3;
  // copy B has the same length.
  EXPECT_NE(log.out.find("\"machine\":\"m1\",\"direction\":\"receive\",\"file\":\"O1234.nc\",\"bytes\":24"),
            std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find("\"result\":\"unchanged\""), std::string::npos) << log.out;
  // One line per m1 row: A, B and the unchanged one; m2's reception is left out by --machine.
  EXPECT_EQ(std::count(log.out.begin(), log.out.end(), '\n'), 3) << log.out;
}

TEST_F(ServiceTest, AnswersRequestsAndRefusesPathsOutsideTheProgramFolder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A program O9999 carrying (PRG=1234) is a request, answered with progs/m1/O1234.nc.
  machines[0].Send("%\r\nO9999\r\n(PRG=1234)\r\n%\r\n");
  ASSERT_TRUE(machines[0].WaitFor("N1210 M30", 15)) << service->Err();
  EXPECT_NE(machines[0].Received().find("N10 G0 X0"), std::string::npos);
  // Each new request waits for the machine to listen again, so it is not taken as part of the
  // exchange before it.
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "ok", "O1234.nc") && StatusSays("m1", "listening"); }))
      << service->Err();

  machines[0].Send("%\r\nO9999\r\n(PRG=DIRLIST)\r\n%\r\n");
  ASSERT_TRUE(machines[0].WaitFor("(O1234.NC 50)", 15)) << machines[0].Received() << service->Err();
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "listening"); }));

  std::string before = machines[0].Received();
  machines[0].Send("%\r\nO9999\r\n(PRG=1234 BL=N1200)\r\n%\r\n");
  // Received() keeps everything sent so far, so WaitFor("N1210 M30") would already match the first
  // answer; waiting for more than 20 new bytes makes it match the second.
  ASSERT_TRUE(WaitUntil([&] { return machines[0].Received().size() > before.size() + 20; }))
      << service->Err();
  ASSERT_TRUE(machines[0].WaitFor("N1210 M30", 15));
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "ok", "from N1200"); })) << service->Err();
  std::string sent = machines[0].Received().substr(before.size());
  EXPECT_NE(sent.find("O1234 (PART)"), std::string::npos) << sent;
  // A start block skips the lines before N1200 but keeps the program's header line.
  EXPECT_EQ(sent.find("N10 G0"), std::string::npos) << sent;

  // A parent-folder path, an absolute path and a symlink leading out of the folder are each
  // refused.
  for (const char* name : {"../m2/x.nc", "/etc/passwd", "link.nc"}) {
    ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "listening"); }));
    machines[0].Send(std::string("%\r\nO9999\r\n(PRG=") + name + ")\r\n%\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "refused", name); })) << name << service->Err();
  }
  machines[0].Send("%\r\nO9999\r\n(PRG=4321)\r\n%\r\n");
  // A number with no file in the folder is logged as failed.
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "failed", "4321"); })) << service->Err();
  EXPECT_EQ(machines[0].Received().find("SECRET"), std::string::npos);
  // Requests are answered, never stored.
  EXPECT_TRUE(Names(dir.File("in/m1")).empty());
}

TEST_F(ServiceTest, TheSimulatedOperatorPunchesARequestAndStoresWhatComesBack) {
  // The simulator creates this path as a symlink to its own line, and the service uses it as m1's
  // port.
  ports[0] = dir.File("mill");
  requestDelay = "2";  // the simulated operator turns the control to READ in that time
  WriteConfig("");
  std::string profile = VX_SOURCE_DIR "/profiles/haas-xon.toml";
  Vx sim({"sim", "--profile", profile, "--set", "baud=38400", "--link", ports[0], "--request", "PRG=1234",
          "-o", dir.File("got.nc")},
         options);
  // The link must exist before the service starts, or m1's port would be missing.
  ASSERT_TRUE(WaitUntil([&] { return fs::is_symlink(ports[0]); })) << sim.Err();
  ASSERT_NO_FATAL_FAILURE(Start());
  // The simulator exits 0 only after the request has been answered and got.nc written.
  ASSERT_EQ(sim.Wait(20), 0) << sim.Err() << service->Err();
  EXPECT_EQ(ReadPath(dir.File("got.nc")), ReadPath(dir.File("progs/m1/O1234.nc")));
  EXPECT_TRUE(Logged("m1", "ok", "request 1234"));
}

TEST_F(ServiceTest, SendFromThePcWaitsForAReceptionInProgress) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // No closing %, so the reception stays open and m2 reports receiving.
  machines[1].Send("%\r\nO55\r\nG1 X1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m2", "receiving"); })) << Status();
  dir.Write("part.nc", "%\nO4455\nG1 X5\nM30\n%\n");
  Vx send({"send", "--machine", "m2", "--service", Socket(), dir.File("part.nc")}, options);
  ASSERT_TRUE(send.WaitScreen("the send starts when the port is free", 10)) << send.Err() << send.Out();
  // The machine goes on punching; nothing comes back while it does.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    machines[1].Send("G1 X" + std::to_string(i) + "\r\n");
  }
  machines[1].Send("%\r\n");
  // Nothing of the queued program has reached the machine while it punches.
  EXPECT_EQ(machines[1].Received().find("O4455"), std::string::npos);
  ASSERT_EQ(send.Wait(20), 0) << send.Err();
  EXPECT_TRUE(machines[1].WaitFor("G1 X5", 5));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m2/O55.nc")); }));
  // G1 X3 is the last line punched in the loop, followed by the closing %.
  EXPECT_NE(ReadPath(dir.File("in/m2/O55.nc")).find("G1 X3\r\n%"), std::string::npos);
  EXPECT_TRUE(Logged("m2", "ok", "part.nc"));
}

// A control switched to READ asks for data with DC1 (fanuc-iso keeps it as
// ^Q): that is no program, so nothing is stored nor logged, and a send that
// waits goes.
TEST_F(ServiceTest, AControlAskingForDataIsNoProgramAndASendGoes) {
  profileName = "fanuc-iso";
  WriteConfig("");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "listening"); })) << Status();
  // Only DC1s and a line end: no program, so the receive side stores and logs nothing.
  machines[0].Send("\x11\x11\x11\r\n");
  dir.Write("part.nc", "%\nO4455\nG1 X5\nM30\n%\n");
  Vx send({"send", "--machine", "m1", "--service", Socket(), dir.File("part.nc")}, options);
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "sending"); })) << Status();
  // The extra DC1 lets the waiting send go out.
  machines[0].Send("\x11");  // the reader starts
  ASSERT_EQ(send.Wait(20), 0) << send.Err() << send.Out();
  EXPECT_TRUE(machines[0].WaitFor("G1 X5", 5));
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "ok", "part.nc"); })) << service->Err();
  EXPECT_TRUE(Names(dir.File("in/m1")).empty());
  for (const serve::LogRow& r : Rows()) EXPECT_NE(r.direction, "receive") << r.file;
}

TEST_F(ServiceTest, SigtermKeepsWhatCameAndLogsItAborted) {
  // A 60 s idle timeout keeps m3's reception open until the SIGTERM, instead of ending a second
  // after its last line.
  idleS[2] = 60;  // the reception is in progress when the service is told to stop
  WriteConfig("");
  ASSERT_NO_FATAL_FAILURE(Start());
  machines[2].Send("%\r\nO66\r\nG1 X1\r\nG1 X2\r\n");
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m3", "receiving"); })) << Status();
  // A clean stop exits 0 even with a reception cut short.
  EXPECT_EQ(Stop(), 0) << last;
  std::vector<std::string> names = Names(dir.File("in/m3"));
  ASSERT_EQ(names.size(), 1u);
  // The cut reception keeps its bytes under O66.aborted- followed by more characters.
  EXPECT_EQ(names[0].rfind("O66.aborted-", 0), 0u) << names[0];
  EXPECT_EQ(ReadPath(dir.File("in/m3/" + names[0])), "%\r\nO66\r\nG1 X1\r\nG1 X2\r\n");
  EXPECT_TRUE(Logged("m3", "aborted", "O66.aborted-")) << last;
  // No varnolix is left behind.
  EXPECT_EQ(Holder(machines[2].device()), 0);
}

TEST_F(ServiceTest, AKilledVarnolixIsLoggedAndItsPortListensAgainWhileTheOthersWork) {
  ASSERT_NO_FATAL_FAILURE(Start());
  machines[0].Send("%\r\nO11\r\nG1 X1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "receiving"); })) << Status();
  // The pid of the varnolix that holds m1's line during the reception.
  pid_t victim = Holder(machines[0].device());
  ASSERT_GT(victim, 0);
  // m2 receives at the same time, to show one machine's failure does not stop another.
  machines[1].Send("%\r\nO22\r\nG1 X1\r\n");
  kill(victim, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "failed"); })) << service->Err();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m2/O22.nc")); })) << service->Err();
  for (const serve::LogRow& r : Rows()) {
    if (r.result == "failed") {
      // The failed row's reason names the signal that killed the process.
      EXPECT_NE(r.reason.find("killed by signal 9"), std::string::npos) << r.reason;
    }
  }
  // After the kill m1 must listen again within 5 s.
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "listening"); }, 5)) << Status();
  machines[0].Send("%\r\nO12\r\nG1 X2\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m1/O12.nc")); })) << service->Err();
  // What came before the kill is kept under a name that says so.
  bool kept = false;
  // The bytes received before the kill are stored under a name starting O11.failed-.
  for (const std::string& n : Names(dir.File("in/m1"))) kept = kept || n.rfind("O11.failed-", 0) == 0;
  EXPECT_TRUE(kept);
}

TEST_F(ServiceTest, AMissingPortIsTriedAgainUntilItIsThere) {
  // A path that does not exist yet, so m3's port cannot open.
  ports[2] = dir.File("unplugged");
  WriteConfig("");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m3", "error:") && StatusSays("m3", "trying again"); }))
      << Status();
  EXPECT_TRUE(StatusSays("m1", "listening")) << Status();
  // Creating the symlink to m3's device makes the port appear; the service must open it within 10
  // s without a restart.
  fs::create_symlink(machines[2].device(), ports[2]);  // plugged in
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m3", "listening"); }, 10)) << Status();
  machines[2].Send("%\r\nO3\r\n%\r\n");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m3/O3.nc")); })) << service->Err();
}

TEST_F(ServiceTest, HangupRereadsTheConfigWithoutDisturbingAReception) {
  // A 2 s idle timeout gives the reception more time between the two reloads and the line that
  // ends it.
  idleS[0] = 2;
  WriteConfig("");
  ASSERT_NO_FATAL_FAILURE(Start());
  machines[0].Send("%\r\nO8\r\nG1 X1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "receiving"); })) << Status();
  // state_dir given as a number instead of a string: the reload fails, is reported with the file
  // and line, and the running machines stay as they were.
  dir.Write("shop.toml", "state_dir = 3\n");
  kill(service->pid(), SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return service->Err().find("shop.toml:1: state_dir") != std::string::npos; }))
      << service->Err();
  EXPECT_NE(service->Err().find("the machines go on as they were"), std::string::npos);
  // Without m3, and m2 at another rate; m1's reception goes on.
  WriteConfig("");
  std::string text = ReadPath(dir.File("shop.toml"));
  text = text.substr(0, text.rfind("[[machine]]"));
  dir.Write("shop.toml", text);
  kill(service->pid(), SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return Status().find("m3 ") == std::string::npos; })) << Status();
  machines[0].Send("G1 X2\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m1/O8.nc")); })) << service->Err();
  // The whole reception lands in one file although the config was reread twice while it ran.
  EXPECT_EQ(ReadPath(dir.File("in/m1/O8.nc")), "%\r\nO8\r\nG1 X1\r\nG1 X2\r\n%\r\n");
  EXPECT_TRUE(WaitUntil([&] { return StatusSays("m2", "listening"); })) << Status();
}

TEST_F(ServiceTest, AnOperatorTakesTheNextProgramAndCancelsASend) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // vx receive takes m1's next program into mine.nc, and the status line reads "listening for"
  // while it waits.
  Vx receive({"receive", "--machine", "m1", "--service", Socket(), dir.File("mine.nc")}, options);
  ASSERT_TRUE(WaitUntil([&] { return StatusSays("m1", "listening for"); })) << Status() << receive.Err();
  machines[0].Send("%\r\nO9\r\nG1\r\n%\r\n");
  ASSERT_EQ(receive.Wait(15), 0) << receive.Err();
  EXPECT_EQ(ReadPath(dir.File("mine.nc")), "%\r\nO9\r\nG1\r\n%\r\n");
  // A program taken by vx receive is not also stored in the received folder.
  EXPECT_TRUE(Names(dir.File("in/m1")).empty());

  // A send of some seconds is cancelled from another shell.
  std::string program = "%\nO1\n";
  // 12401 bytes in all; at 38400 baud 8N1, 3840 characters a second, that is over 3 s, time enough
  // to cancel.
  for (int i = 0; i < 1500; ++i) program += "G1 X" + std::to_string(i) + "\n";
  dir.Write("long.nc", program + "M30\n%\n");
  Vx send({"send", "--machine", "m2", "--service", Socket(), dir.File("long.nc")}, options);
  // It starts by itself, with nobody asking for the status meanwhile.
  ASSERT_TRUE(send.WaitScreen("sending long.nc to m2", 10)) << send.Err();
  EXPECT_TRUE(StatusSays("m2", "sending long.nc")) << Status();
  // --port with --machine is a usage error, exit status 2.
  Result mixed = RunVx({"send", "--machine", "m2", "--port", "/dev/null", dir.File("long.nc")}, options);
  EXPECT_EQ(mixed.status, 2) << mixed.err;
  EXPECT_NE(mixed.err.find("leave out --profile"), std::string::npos) << mixed.err;
  // A socket nobody serves gives exit status 1 and a hint to start the service.
  Result nobody = RunVx({"status", "--service", dir.File("nothing.sock")}, options);
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("is vx serve running?"), std::string::npos) << nobody.err;
  Result cancel = RunVx({"cancel", "--machine", "m2", "--service", Socket()}, options);
  EXPECT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_NE(cancel.err.find("the send in progress aborted"), std::string::npos) << cancel.err;
  // The cancelled send exits 1 and reports who cancelled it.
  EXPECT_EQ(send.Wait(15), 1) << send.Err();
  EXPECT_NE(send.Err().find("aborted (cancelled by"), std::string::npos) << send.Err();
  EXPECT_TRUE(WaitUntil([&] { return Logged("m2", "aborted", "long.nc"); }));
}

TEST_F(ServiceTest, ASendTheCheckFindsFaultWithIsRefusedUnlessForced) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The explicit length keeps the NUL and the characters after it, which a plain C string would
  // cut off.
  dir.Write("bin.nc", std::string("%\nO5\nG1 X1\0\x01\x02\n%\n", 15));
  // Without --service, vx finds the socket in its runtime folder.
  Result refused = RunVx({"send", "--machine", "m3", dir.File("bin.nc")}, options);
  // A send the check finds fault with exits 4 and is logged as refused.
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
  EXPECT_TRUE(Logged("m3", "refused", "bin.nc"));
  // --force sends the same file anyway.
  Result forced = RunVx({"send", "--machine", "m3", "--force", dir.File("bin.nc")}, options);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(machines[2].WaitFor("G1 X1", 5));
}

TEST_F(ServiceTest, WhatADeadServiceLeftIsStoredAsFailed) {
  fs::create_directories(dir.File("in/m1"));
  // A leftover .part file of the kind a reception writes into.
  dir.Write("in/m1/.m1.serve-2147483646.part", "%\r\nO5\r\nG1\r\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  // On start, the leftover is stored under a name starting O5.failed- and logged as failed.
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "failed", "O5.failed-"); })) << service->Err();
  std::vector<std::string> names = Names(dir.File("in/m1"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadPath(dir.File("in/m1/" + names[0])), "%\r\nO5\r\nG1\r\n");
  EXPECT_FALSE(fs::exists(dir.File("in/m1/.m1.serve-2147483646.part")));
}

TEST_F(ServiceTest, TheControlSocketRefusesAUserOutsideTheServicesGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
  ASSERT_NO_FATAL_FAILURE(Start());
  // The folder and socket open to all, so that only the credentials stand in the way.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.File("run"), fs::perms::all);
  fs::permissions(Socket(), fs::perms::all);
  VxOptions other = options;
  other.uid = 65534;
  // Runs status as another user who is neither the service's user nor in its group.
  Result r = RunVx({"status", "--service", Socket()}, other);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("not the service's user nor in its group"), std::string::npos) << r.err;
  // Nothing of the machines' status reaches the refused user.
  EXPECT_EQ(r.out.find("m1"), std::string::npos) << r.out;
}

TEST_F(ServiceTest, TheLogSurvivesARestart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  machines[0].Send("%\r\nO1\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "ok", "O1.nc"); })) << service->Err();
  EXPECT_EQ(Stop(), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  // The last transfer shown in the status after a restart comes from the log written before it.
  EXPECT_NE(Status().find("m1  receive  O1.nc"), std::string::npos) << Status();
  machines[0].Send("%\r\nO2\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Logged("m1", "ok", "O2.nc"); })) << service->Err();
  EXPECT_TRUE(Logged("m1", "ok", "O1.nc"));
  EXPECT_EQ(Stop(), 0);
}

// The log in a folder the service may not write: root would pass the
// folder's mode, so as root the service runs as another user.
TEST_F(ServiceTest, AReadOnlyLogFolderStopsNoTransfer) {
  fs::create_directories(dir.File("ro"));
  // Top-level log key, placed ahead of the machine tables.
  WriteConfig("log = \"ro/t.db\"\n");
  // Read and search only, for everyone: the log file cannot be created there.
  fs::permissions(dir.File("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  if (geteuid() == 0) {
    const uid_t other = 65534;
    // The folders and the config are opened to all so the other user can read them, and the
    // devices and the runtime folder are given to that user.
    for (const std::string& p : {dir.path(), dir.File("progs"), dir.File("progs/m1"), dir.File("progs/m2"),
                                 dir.File("progs/m3"), dir.File("shop.toml")})
      fs::permissions(p, fs::perms::all);
    for (Machine& m : machines) ASSERT_EQ(chown(m.device().c_str(), other, other), 0);
    ASSERT_EQ(chown(dir.File("run").c_str(), other, other), 0);
    options.uid = int(other);
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  machines[0].Send("%\r\nO3\r\n%\r\n");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m1/O3.nc")); })) << service->Err();
  // The log failure is reported on standard error, and the transfers go on.
  ASSERT_TRUE(WaitUntil([&] { return service->Err().find("transfer log") != std::string::npos; }));
  EXPECT_NE(service->Err().find("the transfers go on without it"), std::string::npos) << service->Err();
  // The status still shows the last transfer although the log could not be written.
  EXPECT_NE(Status().find("m1  receive  O3.nc"), std::string::npos) << Status();
  // And the next one too.
  machines[1].Send("%\r\nO4\r\n%\r\n");
  // A second transfer, on another machine, still works after the log has failed.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir.File("in/m2/O4.nc")); })) << service->Err();
}

}  // namespace
}  // namespace vxtest
