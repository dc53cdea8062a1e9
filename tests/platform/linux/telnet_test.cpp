// The Telnet and COM-PORT-OPTION client's bookkeeping on bytes in memory:
// data and commands apart, the option negotiation's replies, the server's
// answers, and refusal of bytes that make no sense.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/telnet.h"

namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

// Feeds bytes; returns the data bytes that came out.
Bytes Feed(ComPortClient& c, const Bytes& in) {
  Bytes out;
  for (uint8_t b : in) {
    uint8_t data = 0;
    if (c.Feed(b, &data)) out.push_back(data);
  }
  return out;
}

Bytes Pending(ComPortClient& c) {
  Bytes out(c.pending(), c.pending() + c.pendingBytes());
  c.Consume(c.pendingBytes());
  return out;
}

Bytes Agreed(ComPortClient& c) {
  c.Start();
  Pending(c);
  Feed(c, {IAC, DO, OPT_COM_PORT, IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY, IAC, DO, OPT_SGA, IAC, WILL,
           OPT_SGA});
  return Pending(c);
}

TEST(Telnet, NegotiationAsksOnceAndAnswersOnlyChanges) {
  ComPortClient c;
  c.Start();
  EXPECT_EQ(Pending(c), (Bytes{IAC, WILL, OPT_COM_PORT, IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL,
                               OPT_SGA, IAC, DO, OPT_SGA}));
  // Answers to our own requests need no reply; an option we do not use is refused.
  Feed(c, {IAC, DO, OPT_COM_PORT, IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL, 1, IAC, DO, 24});
  EXPECT_EQ(Pending(c), (Bytes{IAC, DONT, 1, IAC, WONT, 24}));
  EXPECT_TRUE(c.comPortAccepted());
  EXPECT_TRUE(c.binaryIn());
  EXPECT_TRUE(c.binaryOut());
  // A request that confirms the state gets no reply; a change does, once.
  Feed(c, {IAC, WILL, OPT_BINARY, IAC, WONT, OPT_BINARY, IAC, WONT, OPT_BINARY});
  EXPECT_EQ(Pending(c), (Bytes{IAC, DONT, OPT_BINARY}));
  Feed(c, {IAC, DONT, OPT_COM_PORT});
  EXPECT_TRUE(c.comPortRefused());
}

TEST(Telnet, DataAndCommandsComeApart) {
  struct Case {
    const char* what;
    Bytes in, data;
  } cases[] = {
      {"plain bytes", {'N', '1', '\r', 0, '\n'}, {'N', '1', '\r', 0, '\n'}},
      {"a doubled IAC is one 0xFF", {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}},
      {"NOP and GA vanish", {'a', IAC, 241, IAC, 249, 'b'}, {'a', 'b'}},
      {"a sub-negotiation vanishes", {'a', IAC, SB, OPT_COM_PORT, 107, 0x30, IAC, SE, 'b'}, {'a', 'b'}},
      {"another option's sub-negotiation too", {IAC, SB, 24, 1, 2, 3, IAC, SE, 'x'}, {'x'}},
  };
  for (const Case& k : cases) {
    ComPortClient c;
    Agreed(c);
    EXPECT_EQ(Feed(c, k.in), k.data) << k.what;
    EXPECT_EQ(c.error(), nullptr) << k.what;
  }
  // Outside binary mode a CR travels as CR NUL.
  ComPortClient text;
  EXPECT_EQ(Feed(text, {'a', '\r', 0, 'b', '\r', '\n'}), (Bytes{'a', '\r', 'b', '\r', '\n'}));
}

TEST(Telnet, AnswersModemAndLineState) {
  ComPortClient c;
  Agreed(c);
  EXPECT_EQ(c.modemState() & (MODEM_CTS | MODEM_DSR), MODEM_CTS | MODEM_DSR);  // until told
  Feed(c, {IAC, SB, OPT_COM_PORT, 101, 0x00, 0x01, 0xC2, 0x00, IAC, SE,        // 115200 baud
           IAC, SB, OPT_COM_PORT, 102, 7,    IAC,  SE,                         // 7 data bits
           IAC, SB, OPT_COM_PORT, 105, 1,    IAC,  SE,                         // no outbound flow
           IAC, SB, OPT_COM_PORT, 105, 14,   IAC,  SE,                         // inbound: not the outbound's
           IAC, SB, OPT_COM_PORT, 107, 0x20, IAC,  SE,                         // DSR on, CTS off
           IAC, SB, OPT_COM_PORT, 106, 0x0E, IAC,  SE});                       // overrun, parity, framing
  EXPECT_EQ(c.answer(SET_BAUDRATE), 115200u);
  EXPECT_EQ(c.answers(SET_BAUDRATE), 1u);
  EXPECT_EQ(c.answer(SET_DATASIZE), 7u);
  EXPECT_EQ(c.answer(SET_CONTROL), 1u);
  EXPECT_EQ(c.answers(SET_CONTROL), 1u);
  EXPECT_EQ(c.modemState(), 0x20);
  EXPECT_EQ(c.TakeLineErrors(), LINE_OVERRUN | LINE_PARITY | LINE_FRAMING);
  EXPECT_EQ(c.TakeLineErrors(), 0);
  // A value of 0xFF comes doubled inside a sub-negotiation.
  Feed(c, {IAC, SB, OPT_COM_PORT, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE});
  EXPECT_EQ(c.answer(SET_BAUDRATE), 0xFFFFu);
  EXPECT_EQ(c.error(), nullptr);
}

TEST(Telnet, BadSubNegotiationsAreErrors) {
  Bytes tooLong = {IAC, SB, OPT_COM_PORT, 100};
  tooLong.resize(tooLong.size() + SUB_MAX_BYTES, 'x');
  tooLong.insert(tooLong.end(), {IAC, SE});
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"a baud answer of two bytes", {IAC, SB, OPT_COM_PORT, 101, 0x25, 0x80, IAC, SE}},
      {"a one-byte answer of none", {IAC, SB, OPT_COM_PORT, 102, IAC, SE}},
      {"no command", {IAC, SB, OPT_COM_PORT, IAC, SE}},
      {"cut short by another command", {IAC, SB, OPT_COM_PORT, 102, 7, IAC, WILL, 1}},
      {"too long", tooLong},
  };
  for (const Case& k : cases) {
    ComPortClient c;
    Agreed(c);
    Feed(c, k.in);
    EXPECT_NE(c.error(), nullptr) << k.what;
    // Nothing more is taken from a server that has broken the protocol.
    EXPECT_TRUE(Feed(c, {'a'}).empty()) << k.what;
  }
}

TEST(Telnet, RequestsDoubleAnIacInTheValue) {
  uint8_t out[16];
  size_t n = ComPortClient::Request(SET_BAUDRATE, 0x0001C2FF, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{IAC, SB, OPT_COM_PORT, SET_BAUDRATE, 0, 1, 0xC2, IAC, IAC, IAC, SE}));
  n = ComPortClient::Request(SET_PARITY, PARITY_EVEN, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{IAC, SB, OPT_COM_PORT, SET_PARITY, PARITY_EVEN, IAC, SE}));
}

}  // namespace
