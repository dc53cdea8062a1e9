// The comm layer on a raw TCP port (tcp://), against a listener of the test's
// own on the loopback address: the lock on the server's address and port,
// the bytes both ways (0xFF among them), and a server that goes away. And the
// RFC 2217 client against canned answers for what real servers rarely do:
// refuse a setting, leave one unanswered, send a broken answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "platform/linux/comm_os.h"
#include "platform/linux/comm_wait.h"
#include "platform/linux/os_error.h"
#include "port/ports.h"

namespace {

constexpr int WAIT_PASSES = 500;  // passes of at most 20 ms: a generous limit

class NetCommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    url = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    setenv("VARNOLIX_COM1", url.c_str(), 1);
  }
  void TearDown() override {
    for (int16_t id = 0; id < 9; ++id) CloseComm(id);
    PortReset();
    unsetenv("VARNOLIX_COM1");
    unsetenv("VARNOLIX_COM2");
    if (server >= 0) close(server);
    close(listener);
  }
  void Open() {
    ASSERT_EQ(OpenComm("COM1", 1024, 256), 0) << CommLastOsError().call;
    DCB dcb{};
    ASSERT_EQ(BuildCommDCB("COM1:9600,n,8,1", &dcb), 0);
    dcb.fBinary = 1;
    ASSERT_EQ(SetCommState(&dcb), 0);
    struct pollfd p = {listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
  }
  // Runs the program's wait until done() or the passes are used up.
  template <typename Done>
  bool Eventually(Done done) {
    for (int i = 0; i < WAIT_PASSES; ++i) {
      if (done()) return true;
      struct pollfd fds[8];
      int n = CommPollFds(fds, 8);
      struct timespec pass = {0, 20000000};
      ppoll(fds, nfds_t(n), &pass, nullptr);
      CommService();
    }
    return done();
  }
  std::string ReadAll(int16_t id) {
    std::string got;
    char buffer[64];
    int16_t n;
    while ((n = ReadComm(id, buffer, sizeof buffer)) != 0) got.append(buffer, size_t(n < 0 ? -n : n));
    return got;
  }

  int listener = -1, server = -1;
  std::string url;
};

TEST_F(NetCommTest, BytesGoBothWaysAsTheyAre) {
  Open();
  const std::string out = "N1\xff\x13\r\n";
  ASSERT_EQ(WriteComm(0, out.data(), int16_t(out.size())), int16_t(out.size()));
  std::string atServer(out.size(), '\0');
  ASSERT_EQ(recv(server, atServer.data(), atServer.size(), MSG_WAITALL), ssize_t(out.size()));
  EXPECT_EQ(atServer, out);
  const std::string in("G1\xff\xff X\x00\n", 8);
  ASSERT_EQ(send(server, in.data(), in.size(), 0), ssize_t(in.size()));
  std::string got;
  EXPECT_TRUE(Eventually([&] {
    got += ReadAll(0);
    return got.size() >= in.size();
  }));
  EXPECT_EQ(got, in);
  // No modem lines: CTS and DSR read as on.
  COMSTAT stat{};
  GetCommError(0, &stat);
  EXPECT_EQ(stat.status & (CSTF_CTSHOLD | CSTF_DSRHOLD), 0);
}

// Two transfers never share one server port, whatever name they give it.
TEST_F(NetCommTest, ASecondOpenOfTheSamePortIsRefused) {
  Open();
  setenv("VARNOLIX_COM2", url.c_str(), 1);
  EXPECT_EQ(OpenComm("COM2", 1024, 256), IE_OPEN);
  EXPECT_STREQ(CommLastOsError().call, "lock");
  CloseComm(0);
  EXPECT_EQ(OpenComm("COM2", 1024, 256), 1);
}

// What came before the server closed stays readable; the loss is told once.
TEST_F(NetCommTest, AServerThatClosesIsALostDeviceAndNothingReceivedIsLost) {
  Open();
  ASSERT_EQ(send(server, "N1 G1\n", 6, 0), 6);
  close(server);
  server = -1;
  char text[160];
  EXPECT_TRUE(Eventually([&] { return CommTakeLoss(text, sizeof text); }));
  EXPECT_NE(std::string(text).find(url), std::string::npos) << text;
  EXPECT_EQ(ReadAll(0), "N1 G1\n");
  EXPECT_EQ(TransmitCommChar(0, 'x'), -1);
}

TEST_F(NetCommTest, APortNobodyListensOnFailsToOpen) {
  close(listener);
  listener = socket(AF_INET, SOCK_STREAM, 0);  // closed again by TearDown
  EXPECT_EQ(OpenComm("COM1", 1024, 256), IE_HARDWARE);
  EXPECT_STREQ(CommLastOsError().call, "connect");
  EXPECT_EQ(CommLastOsError().error, ECONNREFUSED);
  for (const char* bad : {"tcp://nohost", "tcp://:4000", "rfc2217://host:99999", "tcp://host:40x"}) {
    setenv("VARNOLIX_COM1", bad, 1);
    EXPECT_EQ(OpenComm("COM1", 1024, 256), IE_BADID) << bad;
  }
}

// Plays an RFC 2217 server's answers on the accepted connection for about
// five seconds (longer than the client waits for an answer): it agrees to the options, and answers each
// request with what answer() gives (nothing for an empty reply).
void PlayServer(int listener, const std::function<std::vector<uint8_t>(uint8_t, uint32_t)>& answer) {
  struct pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return;
  int fd = accept(listener, nullptr, nullptr);
  const uint8_t hello[] = {255, 253, 44, 255, 251, 0, 255, 253, 0};
  send(fd, hello, sizeof hello, MSG_NOSIGNAL);
  std::vector<uint8_t> in;
  for (int pass = 0; pass < 250; ++pass) {
    struct pollfd q = {fd, POLLIN, 0};
    if (poll(&q, 1, 20) == 1) {
      uint8_t buffer[256];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.insert(in.end(), buffer, buffer + n);
    }
    // Whole requests IAC SB 44 command value IAC SE (no IAC in these values).
    for (size_t i = 0; i + 6 <= in.size();) {
      if (in[i] != 255 || in[i + 1] != 250 || in[i + 2] != 44) {
        ++i;
        continue;
      }
      size_t end = i + 3;
      while (end + 1 < in.size() && !(in[end] == 255 && in[end + 1] == 240)) ++end;
      if (end + 1 >= in.size()) break;
      uint32_t value = 0;
      for (size_t k = i + 4; k < end; ++k) value = value << 8 | in[k];
      std::vector<uint8_t> reply = answer(in[i + 3], value);
      if (!reply.empty()) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      in.erase(in.begin(), in.begin() + long(end + 2));
      i = 0;
    }
  }
  close(fd);
}

// The answer a willing server gives: the value asked for, in as many bytes.
std::vector<uint8_t> Echo(uint8_t command, uint32_t value) {
  std::vector<uint8_t> r = {255, 250, 44, uint8_t(command + 100)};
  if (command == 1) r.insert(r.end(), {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8)});
  r.push_back(uint8_t(value));
  r.insert(r.end(), {255, 240});
  return r;
}

TEST_F(NetCommTest, AServerThatRefusesOrLeavesASettingUnansweredFailsIt) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(uint8_t, uint32_t)> answer;
    const char* definition;  // after the open at 9600 8N1
    int16_t openResult, stateResult;
  } cases[] = {
      {"DTR and RTS unanswered",
       [](uint8_t c, uint32_t v) { return c == 5 && v >= 8 ? std::vector<uint8_t>{} : Echo(c, v); },
       "COM1:4800,e,7,2", 0, 0},
      {"a rate refused", [](uint8_t c, uint32_t v) { return Echo(c, c == 1 ? 9600 : v); }, "COM1:4800,n,8,1",
       0, IE_BAUDRATE},
      {"two stop bits refused", [](uint8_t c, uint32_t v) { return Echo(c, c == 4 ? 1 : v); },
       "COM1:9600,n,8,2", 0, IE_DEFAULT},
      {"data bits unanswered",
       [](uint8_t c, uint32_t v) { return c == 2 ? std::vector<uint8_t>{} : Echo(c, v); }, nullptr,
       IE_DEFAULT, 0},
      {"a rate answer of two bytes",
       [](uint8_t c, uint32_t v) {
         return c == 1 ? std::vector<uint8_t>{255, 250, 44, 101, 0x25, 0x80, 255, 240} : Echo(c, v);
       },
       nullptr, IE_DEFAULT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OsErrorReset();
    std::string telnet = "rfc2217" + url.substr(3);
    setenv("VARNOLIX_COM1", telnet.c_str(), 1);
    std::thread player(PlayServer, listener, c.answer);
    int16_t id = OpenComm("COM1", 1024, 256);
    EXPECT_EQ(id, c.openResult);
    if (id == 0) {
      DCB dcb{};
      ASSERT_EQ(BuildCommDCB(c.definition, &dcb), 0);
      EXPECT_EQ(SetCommState(&dcb), c.stateResult);
    }
    if (id != 0 || c.stateResult != 0) {
      EXPECT_STREQ(CommLastOsError().call, "rfc2217");
    }
    CloseComm(0);
    player.join();
  }
}

}  // namespace
