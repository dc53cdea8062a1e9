// The Linux comm layer on a real pseudo-terminal: the test holds the master
// side (the machine) and points VARNOLIX_COM1 at the slave. Waits poll real
// I/O with generous limits and never judge elapsed time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "platform/linux/comm_os.h"
#include "platform/linux/comm_wait.h"
#include "platform/linux/line_marks.h"
#include "platform/linux/os_error.h"
#include "port/ports.h"
#include "posix/clock.h"
#include "posix/line_rate.h"

namespace {

constexpr int WAIT_PASSES = 1000;  // passes of at most 20 ms: a generous limit
constexpr int64_t PASS_LIMIT_NS = 20000000;

// One program wait, as the window layer does it: ppoll on the comm fds (and the
// master, so the test sees its own data) until the next comm deadline.
void WaitOnce(int extraFd = -1) {
  struct pollfd fds[16];
  int n = CommPollFds(fds, 15);
  if (extraFd >= 0) fds[n++] = {extraFd, POLLIN, 0};
  int64_t timeoutNs = PASS_LIMIT_NS;
  int64_t deadline = CommNextDeadlineNs();
  if (deadline >= 0) {
    int64_t untilNs = deadline - posix::MonotonicNowNs();
    if (untilNs < timeoutNs) timeoutNs = untilNs < 0 ? 0 : untilNs;
  }
  struct timespec timeout = {0, long(timeoutNs)};
  ppoll(fds, nfds_t(n), &timeout, nullptr);
  CommService();
}

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < WAIT_PASSES; ++i) {
    if (done()) return true;
    WaitOnce();
  }
  return done();
}

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    slavePath = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    setenv("VARNOLIX_COM1", name, 1);
  }
  void TearDown() override {
    for (int16_t id = 0; id < 9; ++id) CloseComm(id);
    PortReset();
    unsetenv("VARNOLIX_COM1");
    unsetenv("VARNOLIX_COM2");
    unsetenv("VARNOLIX_COM3");
    close(slave);
    close(master);
  }

  // Opens COM1 and applies the definition with the given changes.
  int16_t Open(const char* definition, UINT inQueue = 1024,
               const std::function<void(DCB&)>& change = nullptr) {
    int16_t id = OpenComm("COM1", inQueue, 256);
    EXPECT_EQ(id, 0) << CommLastOsError().call;
    DCB dcb{};
    EXPECT_EQ(BuildCommDCB(definition, &dcb), 0);
    dcb.fBinary = 1;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XoffLim = 16;
    dcb.XonLim = 8;
    if (change) change(dcb);
    EXPECT_EQ(SetCommState(&dcb), 0) << CommLastOsError().call;
    return id;
  }

  void FromMachine(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // What the program put on the line, once count bytes have come (or the
  // passes are used up).
  std::string ToMachine(size_t count, int passes = WAIT_PASSES) {
    std::string got;
    for (int i = 0; i < passes && got.size() < count; ++i) {
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0)
        got.append(buffer, size_t(n));
      else
        WaitOnce(master);
    }
    return got;
  }

  // The next byte ReadComm gives, with its result (1 or -1); 0 when none came.
  int ReadOne(int16_t id, uint8_t* byte) {
    int result = 0;
    Eventually([&] { return (result = ReadComm(id, byte, 1)) != 0; });
    return result;
  }

  struct termios SlaveState() {
    struct termios t {};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }

  int master = -1, slave = -1;
  std::string slavePath;
};

TEST_F(CommTest, SetCommStateConfiguresTheTerminal) {
  int16_t id = Open("COM1:1200,o,7,2");
  struct termios t = SlaveState();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B1200));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_cflag & PARODD, 0u);  // a pty keeps PARODD; it forces CS8 and clears PARENB
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | BRKINT | IGNPAR), 0u);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t(INPCK | PARMRK));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  DCB state{};
  ASSERT_EQ(GetCommState(id, &state), 0);
  EXPECT_EQ(state.BaudRate, 1200);
  EXPECT_EQ(state.ByteSize, 7);
  EXPECT_EQ(state.Parity, ODDPARITY);
  EXPECT_EQ(state.StopBits, TWOSTOPBITS);

  // Seven data bits: the layer cuts the bytes as a UART on that line would.
  FromMachine("\xC1");
  uint8_t byte = 0;
  EXPECT_EQ(ReadOne(id, &byte), 1);
  EXPECT_EQ(byte, 0x41);
  ASSERT_EQ(TransmitCommChar(id, char(0xC2)), 0);
  EXPECT_EQ(ToMachine(1), "\x42");

  DCB plain{};
  ASSERT_EQ(BuildCommDCB("COM1:9600,n,8,1", &plain), 0);
  ASSERT_EQ(SetCommState(&plain), 0);
  t = SlaveState();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), 0u);
}

// A pty cannot keep parity or fewer data bits, and the C library may refuse
// such a request with EINVAL (even parity at the rate the port opened with,
// for one): every format must still be taken, as on a real line.
TEST_F(CommTest, EveryFormatIsTakenOnAPseudoTerminal) {
  for (const char* definition : {"COM1:9600,e,8,1", "COM1:9600,e,7,1", "COM1:9600,n,7,2", "COM1:9600,o,7,1",
                                 "COM1:9600,m,8,1", "COM1:9600,s,8,1"}) {
    SCOPED_TRACE(definition);
    int16_t id = Open(definition);
    CloseComm(id);
  }
}

TEST_F(CommTest, AnyRateUpTo65535IsTaken) {
  for (uint32_t rate : {31250u, 62500u, 57600u, 65535u, 1200u}) {
    SCOPED_TRACE(rate);
    std::string definition = "COM1:" + std::to_string(rate) + ",n,8,1";
    int16_t id = Open(definition.c_str());
    DCB state{};
    ASSERT_EQ(GetCommState(id, &state), 0);
    EXPECT_EQ(state.BaudRate, rate);  // read back from the driver
    CloseComm(id);
  }
}

// A rate the record's 16 bits cannot name comes from the environment; the
// DCB keeps what the engine asked for.
TEST_F(CommTest, RateFromTheEnvironmentOverridesTheRecord) {
  setenv("VARNOLIX_COM1_BAUD", "115200", 1);
  int16_t id = Open("COM1:9600,n,8,1");
  EXPECT_EQ(posix::ReadLineRate(master), 115200u);
  DCB state{};
  ASSERT_EQ(GetCommState(id, &state), 0);
  EXPECT_EQ(state.BaudRate, 9600);
  CloseComm(id);
  for (const char* bad : {"fast", "0", "115200x", "99999999999"}) {
    SCOPED_TRACE(bad);
    setenv("VARNOLIX_COM1_BAUD", bad, 1);
    EXPECT_EQ(OpenComm("COM1", 1024, 256), IE_BAUDRATE);
    EXPECT_STREQ(CommLastOsError().call, "VARNOLIX_COM1_BAUD");
  }
  unsetenv("VARNOLIX_COM1_BAUD");
}

TEST_F(CommTest, DeviceHeldOpenCannotBeOpenedAgain) {
  int16_t id = Open("COM1:9600,n,8,1");
  EXPECT_EQ(OpenComm("COM1", 1024, 256), IE_OPEN);
  // The same device under another name: refused by the device itself.
  setenv("VARNOLIX_COM2", slavePath.c_str(), 1);
  EXPECT_EQ(OpenComm("COM2", 1024, 256), IE_OPEN);
  // The refused open (root's passes TIOCEXCL and meets the lock) leaves the
  // terminal exclusive for the holder.
  int exclusive = 0;
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // Once closed, the locks are gone.
  ASSERT_EQ(CloseComm(id), 0);
  EXPECT_EQ(CloseComm(id), -1);
  EXPECT_EQ(OpenComm("COM2", 1024, 256), 1);
}

TEST_F(CommTest, NamesAndPathsThatCannotBeOpened) {
  setenv("VARNOLIX_COM2", "/nonexistent/tty", 1);
  EXPECT_EQ(OpenComm("COM2", 1024, 256), IE_BADID);
  EXPECT_EQ(CommLastOsError().error, ENOENT);
  setenv("VARNOLIX_COM3", "/dev/null", 1);  // not a terminal
  EXPECT_EQ(OpenComm("COM3", 1024, 256), IE_HARDWARE);
  for (const char* name : {"COM0", "COM10", "LPT4", "COM", "AUX1", "COM1:"}) {
    EXPECT_EQ(OpenComm(name, 1024, 256), IE_BADID) << name;
  }
  EXPECT_EQ(GetCommError(5, nullptr), int16_t(CE_MODE));
  EXPECT_EQ(TransmitCommChar(5, 'x'), -1);
}

TEST_F(CommTest, BytesArriveOneAtATimeWithFFIntact) {
  int16_t id = Open("COM1:9600,n,8,1");
  FromMachine(
      std::string("A\0\xFF\xFF"
                  "B",
                  5));
  std::vector<uint8_t> got;
  for (int i = 0; i < 5; ++i) {
    uint8_t byte = 0;
    ASSERT_EQ(ReadOne(id, &byte), 1) << "byte " << i;
    got.push_back(byte);
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{'A', 0x00, 0xFF, 0xFF, 'B'}));
  uint8_t byte;
  EXPECT_EQ(ReadComm(id, &byte, 1), 0);
  EXPECT_EQ(GetCommError(id, nullptr), 0);

  // One byte pushed back comes first; a second is refused.
  FromMachine("C");
  EXPECT_EQ(UngetCommChar(id, 0x06), 0);
  EXPECT_EQ(UngetCommChar(id, 0x15), -1);
  EXPECT_EQ(ReadOne(id, &byte), 1);
  EXPECT_EQ(byte, 0x06);
  EXPECT_EQ(ReadOne(id, &byte), 1);
  EXPECT_EQ(byte, 'C');
}

TEST_F(CommTest, ThirdCodeWaitsUntilTheFirstHasLeft) {
  // 110 baud, 8 data bits, 2 stop bits: 11 bits, about 100 ms a code. The
  // second code waits in the holding register while the first shifts out.
  int16_t id = Open("COM1:110,n,8,2");
  ASSERT_EQ(TransmitCommChar(id, 'A'), 0);
  ASSERT_EQ(TransmitCommChar(id, 'B'), 0);
  int64_t sentNs = posix::MonotonicNowNs();
  EXPECT_LT(TransmitCommChar(id, 'C'), 0);
  COMSTAT stat{};
  GetCommError(id, &stat);
  EXPECT_EQ(stat.status & (CSTF_CTSHOLD | CSTF_DSRHOLD | CSTF_XOFFHOLD), 0);
  // The wait knows when to try again: when A has left, not when B has.
  int64_t retryNs = CommNextDeadlineNs();
  EXPECT_GT(retryNs, sentNs);
  EXPECT_LT(retryNs, sentNs + 110000000);
  EXPECT_TRUE(Eventually([&] { return TransmitCommChar(id, 'C') == 0; }));
  EXPECT_EQ(ToMachine(3), "ABC");
}

// Codes the layer takes at once on an idle line before it refuses: as many as
// may be unfinished on the line. 1200 baud 8N1: 8.3 ms a code, far longer
// than the calls take.
TEST_F(CommTest, CodesAheadOfTheLineFollowTheXoffTolerance) {
  struct Case {
    const char* tolerance;  // nullptr: unset
    int taken;
    bool noted;  // a bad value is told on standard error
  } cases[] = {
      {nullptr, 2, false}, {"3", 3, false}, {"10", 10, false}, {"255", 255, false},
      {"2", 2, true},      {"0", 2, true},  {"256", 2, true},  {"8x", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance != nullptr ? c.tolerance : "unset");
    int notes[2];
    ASSERT_EQ(pipe2(notes, O_NONBLOCK), 0);
    OsErrorReset(notes[1]);
    if (c.tolerance != nullptr)
      setenv("VARNOLIX_COM1_XOFF_TOLERANCE", c.tolerance, 1);
    else
      unsetenv("VARNOLIX_COM1_XOFF_TOLERANCE");
    int16_t id = Open("COM1:1200,n,8,1");
    int taken = 0;
    while (taken < 300 && TransmitCommChar(id, 'a') == 0) ++taken;
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(ToMachine(size_t(taken)), std::string(size_t(taken), 'a'));

    char note[512] = "";
    ssize_t n = read(notes[0], note, sizeof note - 1);
    std::string said = n > 0 ? std::string(note, size_t(n)) : "";
    EXPECT_EQ(said.find("VARNOLIX_COM1_XOFF_TOLERANCE") != std::string::npos, c.noted) << said;
    OsErrorReset();
    close(notes[0]);
    close(notes[1]);
    CloseComm(id);
  }
  unsetenv("VARNOLIX_COM1_XOFF_TOLERANCE");
}

TEST_F(CommTest, SetXoffHoldsTheTransmitter) {
  // CTS and DSR flow on: a pty has no modem lines, which read as on.
  int16_t id = Open("COM1:57600,n,8,1", 1024,
                    [](DCB& d) { d.fOutxCtsFlow = d.fOutxDsrFlow = d.fRtsflow = d.fDtrflow = 1; });
  EXPECT_EQ(EscapeCommFunction(id, SETXOFF), 0);
  EXPECT_LT(TransmitCommChar(id, 'x'), 0);
  COMSTAT stat{};
  GetCommError(id, &stat);
  EXPECT_EQ(stat.status & (CSTF_CTSHOLD | CSTF_DSRHOLD | CSTF_XOFFHOLD), CSTF_XOFFHOLD);
  EXPECT_EQ(EscapeCommFunction(id, SETXON), 0);
  EXPECT_EQ(TransmitCommChar(id, 'x'), 0);
  EXPECT_EQ(ToMachine(1), "x");
  // Modem line functions are accepted on a device without lines.
  EXPECT_EQ(EscapeCommFunction(id, CLRRTS), 0);
  EXPECT_EQ(EscapeCommFunction(id, 99), -1);
}

TEST_F(CommTest, ReceivedXoffHoldsWhenTheDriverWatchesForIt) {
  int16_t id = Open("COM1:57600,n,8,1", 1024, [](DCB& d) { d.fOutX = 1; });
  FromMachine("a\x13");
  uint8_t byte;
  ASSERT_EQ(ReadOne(id, &byte), 1);
  EXPECT_EQ(byte, 'a');
  EXPECT_TRUE(Eventually([&] { return TransmitCommChar(id, 'x') < 0; }));
  COMSTAT stat{};
  GetCommError(id, &stat);
  EXPECT_EQ(stat.status & CSTF_XOFFHOLD, CSTF_XOFFHOLD);
  FromMachine("\x11");
  EXPECT_TRUE(Eventually([&] { return TransmitCommChar(id, 'x') == 0; }));
  EXPECT_EQ(ReadComm(id, &byte, 1), 0);  // XOFF and XON were not queued
}

TEST_F(CommTest, FillingQueueSendsXoffAndDrainingItXon) {
  // 64-byte queue: XOFF with 16 bytes of room left, XON at 8 bytes queued.
  int16_t id = Open("COM1:57600,n,8,1", 64, [](DCB& d) { d.fInX = 1; });
  FromMachine(std::string(50, 'z'));
  EXPECT_EQ(ToMachine(1), "\x13");
  COMSTAT stat{};
  GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 50);
  EXPECT_NE(stat.status & CSTF_XOFFSENT, 0);

  uint8_t bytes[64];
  EXPECT_EQ(ReadComm(id, bytes, 41), 41);
  EXPECT_EQ(ToMachine(1, 5), "");  // 9 left: not yet
  EXPECT_EQ(ReadComm(id, bytes, 1), 1);
  EXPECT_EQ(ToMachine(1), "\x11");
  EXPECT_EQ(GetCommError(id, nullptr), 0);
}

// What the queue has no room for stays in the kernel, and the descriptor out of
// the wait, until the engine takes bytes: nothing is lost and nothing spins.
TEST_F(CommTest, FullQueueLeavesTheRestInTheKernel) {
  int16_t id = Open("COM1:57600,n,8,1", 16);
  FromMachine("0123456789ABCDEFG\xFFHI");
  int16_t errors = 0;
  COMSTAT stat{};
  ASSERT_TRUE(Eventually([&] {
    errors |= GetCommError(id, &stat);
    return stat.cbInQue == 16;
  }));
  int kept = 0;  // raw bytes: the FF is doubled
  EXPECT_TRUE(Eventually([&] { return ioctl(slave, FIONREAD, &kept) == 0 && kept == 5; })) << kept;
  struct pollfd fds[4];
  EXPECT_EQ(CommPollFds(fds, 4), 0);

  char bytes[32] = {};
  EXPECT_EQ(ReadComm(id, bytes, 32), 16);
  EXPECT_EQ(std::string(bytes), "0123456789ABCDEF");
  std::string rest;
  EXPECT_TRUE(Eventually([&] {
    int16_t n = ReadComm(id, bytes, 32);
    if (n > 0) rest.append(bytes, size_t(n));
    return rest.size() >= 4;
  }));
  EXPECT_EQ(rest, "G\xFFHI");
  errors |= GetCommError(id, nullptr);
  EXPECT_EQ(errors, 0);
}

TEST_F(CommTest, WaitWakesForArrivingData) {
  int16_t id = Open("COM1:9600,n,8,1");
  struct pollfd fds[4];
  ASSERT_EQ(CommPollFds(fds, 4), 1);
  EXPECT_EQ(CommPollFds(fds, 0), 0);
  FromMachine("W");
  EXPECT_EQ(poll(fds, 1, 10000), 1);
  CommService();
  COMSTAT stat{};
  GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 1);
}

// Bytes that already sit in the layer's queue give no descriptor event, so the
// wait must not sleep while any are unread (one byte is read per look).
TEST_F(CommTest, UnreadBytesInTheQueueKeepTheWaitShort) {
  int16_t id = Open("COM1:9600,n,8,1");
  EXPECT_EQ(CommNextDeadlineNs(), -1);
  FromMachine("AB");
  COMSTAT stat{};
  ASSERT_TRUE(Eventually([&] {
    GetCommError(id, &stat);
    return stat.cbInQue == 2;
  }));
  int64_t nowNs = posix::MonotonicNowNs();
  uint8_t byte;
  ASSERT_EQ(ReadComm(id, &byte, 1), 1);
  int64_t deadline = CommNextDeadlineNs();
  int64_t afterNs = posix::MonotonicNowNs();
  // Due at once, however long this test was held up in between.
  EXPECT_GE(deadline, nowNs);
  EXPECT_LE(deadline, afterNs) << "one byte still waits in the queue";
  ASSERT_EQ(ReadComm(id, &byte, 1), 1);
  EXPECT_EQ(CommNextDeadlineNs(), -1);
  EXPECT_EQ(UngetCommChar(id, 0x06), 0);
  EXPECT_GE(CommNextDeadlineNs(), 0) << "a pushed-back byte waits too";
}

// Unread bytes cut the wait short only for a reader that is taking them: a
// program waiting for a key while the machine goes on sending must sleep.
TEST_F(CommTest, UnreadBytesNobodyReadsLetTheWaitSleep) {
  int16_t id = Open("COM1:9600,n,8,1");
  FromMachine("ABC");
  COMSTAT stat{};
  ASSERT_TRUE(Eventually([&] {
    GetCommError(id, &stat);
    return stat.cbInQue == 3;
  }));
  EXPECT_EQ(CommNextDeadlineNs(), -1) << "nothing read yet";
  uint8_t byte;
  ASSERT_EQ(ReadComm(id, &byte, 1), 1);
  EXPECT_GE(CommNextDeadlineNs(), 0) << "the reader looks again at once";
  EXPECT_EQ(CommNextDeadlineNs(), -1) << "but only once per read";
}

TEST_F(CommTest, EnginePortOpensThePseudoTerminal) {
  PortSetLine(0, 19200, 0, 2, 7);
  EXPECT_EQ(PortOpen(0, 32000, 256, 0x0100), 0);
  struct termios t = SlaveState();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_EQ(PortTransmitChar(0, 'P'), 0);
  EXPECT_EQ(ToMachine(1), "P");
  FromMachine("Q");
  uint16_t ch = 0;
  Eventually([&] { return (ch = PortReadChar(0)) != 0; });
  EXPECT_EQ(ch, 'Q');
  EXPECT_EQ(PortClose(0), 0);
}

TEST(LineMarkDecoder, UndoesTheMarks) {
  struct Case {
    std::vector<uint8_t> raw;
    std::vector<int> out;  // data bytes; +0x100 for a marked one
  };
  const Case cases[] = {
      {{'a', 'b'}, {'a', 'b'}},
      {{0xFF, 0xFF}, {0xFF}},
      {{0xFF, 0x00, 'x'}, {0x100 + 'x'}},
      {{0xFF, 0x00, 0x00}, {0x100}},
      {{0xFF, 0xFF, 0xFF, 0x00, 0xFF, 'q'}, {0xFF, 0x1FF, 'q'}},
      {{0xFF, 'k'}, {0xFF, 'k'}},
  };
  for (const Case& c : cases) {
    LineMarkDecoder decoder;
    std::vector<int> got;
    for (uint8_t raw : c.raw) {
      uint8_t out[2];
      bool marked[2];
      int n = decoder.Feed(raw, out, marked);
      for (int i = 0; i < n; ++i) got.push_back(out[i] + (marked[i] ? 0x100 : 0));
    }
    EXPECT_EQ(got, c.out);
  }
}

}  // namespace
