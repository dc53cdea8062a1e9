// The client side of a Telnet connection to a serial device server with the
// COM-PORT-OPTION (RFC 2217), as pure bookkeeping: bytes from the server go in
// one at a time and come out as data bytes, answers to the line settings the
// client asked for, modem and line state, and the replies the negotiation
// owes the server (read from pending()). No sockets here, so the parser can be
// tested and fuzzed on bytes in memory.
//
// How it works:
// - A state machine takes IAC commands apart from the data: IAC IAC is a data
//   0xFF, IAC WILL/WONT/DO/DONT x is an option request, IAC SB x ... IAC SE a
//   sub-negotiation of at most SUB_MAX_BYTES, anything else after IAC (NOP, GA,
//   a data mark) is dropped.
// - Options follow the Q method of RFC 1143, kept short: this side wants
//   COM-PORT-OPTION (WILL), BINARY and SUPPRESS-GO-AHEAD both ways; it refuses
//   every other option the server offers or asks for, and never answers a
//   request that only confirms the state an option already has, so no loop
//   of requests can start.
// - A COM-PORT answer (command + 100) is stored under its command with a
//   count, so a caller waiting for an answer sees a new one arrive even when
//   it has the same value. A sub-negotiation that is cut short, too long or of
//   the wrong length for its command is a protocol error: error() says what,
//   and the connection cannot be trusted any more.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telnet {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_SGA = 3, OPT_COM_PORT = 44;

// COM-PORT-OPTION commands from client to server; the server answers with
// the same command + SERVER_OFFSET.
enum ComPortCommand : uint8_t {
  SIGNATURE = 0,
  SET_BAUDRATE = 1,
  SET_DATASIZE = 2,
  SET_PARITY = 3,
  SET_STOPSIZE = 4,
  SET_CONTROL = 5,
  NOTIFY_LINESTATE = 6,
  NOTIFY_MODEMSTATE = 7,
  FLOWCONTROL_SUSPEND = 8,
  FLOWCONTROL_RESUME = 9,
  SET_LINESTATE_MASK = 10,
  SET_MODEMSTATE_MASK = 11,
  PURGE_DATA = 12,
  COMMAND_COUNT = 13,
};
constexpr uint8_t SERVER_OFFSET = 100;

// Values of the settings commands.
constexpr uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4, PARITY_SPACE = 5;
constexpr uint8_t STOP_1 = 1, STOP_2 = 2, STOP_1_5 = 3;
constexpr uint8_t FLOW_OUT_NONE = 1, FLOW_OUT_XONXOFF = 2, FLOW_OUT_HARDWARE = 3, FLOW_OUT_DCD = 17,
                  FLOW_OUT_DSR = 19;
constexpr uint8_t DTR_ON = 8, DTR_OFF = 9, RTS_ON = 11, RTS_OFF = 12;
constexpr uint8_t FLOW_IN_NONE = 14, FLOW_IN_XONXOFF = 15, FLOW_IN_HARDWARE = 16;
constexpr uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;
// Modem state and line state bits.
constexpr uint8_t MODEM_CTS = 0x10, MODEM_DSR = 0x20, MODEM_CD = 0x80;
constexpr uint8_t LINE_OVERRUN = 0x02, LINE_PARITY = 0x04, LINE_FRAMING = 0x08, LINE_BREAK = 0x10;

// Longest sub-negotiation kept (the option byte included); a longer one is
// an error for COM-PORT-OPTION and dropped for any other option.
constexpr size_t SUB_MAX_BYTES = 64;
// Replies owed to the server that pending() can hold.
constexpr size_t PENDING_MAX_BYTES = 96;

class ComPortClient {
 public:
  // Writes the opening requests (WILL COM-PORT-OPTION, BINARY and SGA both
  // ways) to pending().
  void Start();
  // Takes one byte from the server. true when it is a data byte, put in *data.
  bool Feed(uint8_t byte, uint8_t* data);

  // Encodes a request into out (room for at most 16 bytes): IAC SB 44 command
  // value IAC SE, with an IAC in the value doubled. Returns its length.
  static size_t Request(uint8_t command, uint32_t value, uint8_t* out);

  // The last answer to command and how many have come (0: none yet).
  uint32_t answer(uint8_t command) const { return command < COMMAND_COUNT ? answers_[command] : 0; }
  uint32_t answers(uint8_t command) const { return command < COMMAND_COUNT ? answerCount_[command] : 0; }
  bool comPortAccepted() const { return us_[kComPort] == kYes; }
  bool comPortRefused() const { return comPortRefused_; }
  // Both ways binary: data needs no CR NUL stuffing.
  bool binaryIn() const { return him_[kBinary] == kYes; }
  bool binaryOut() const { return us_[kBinary] == kYes; }
  // The last modem state the server told (CTS and DSR read as on until then).
  uint8_t modemState() const { return modemState_; }
  // Line errors the server told since the last call (LINE_* bits).
  uint8_t TakeLineErrors() {
    uint8_t e = lineErrors_;
    lineErrors_ = 0;
    return e;
  }
  // The server asked that nothing more be sent until it resumes.
  bool suspended() const { return suspended_; }
  // What went wrong with the server's bytes; nullptr while nothing did.
  const char* error() const { return error_; }

  // Replies owed to the server, in order; Consume(n) once n have been sent.
  const uint8_t* pending() const { return pending_; }
  size_t pendingBytes() const { return pendingLen_; }
  void Consume(size_t n);

 private:
  enum Option { kBinary, kSga, kComPort, kOptionCount };
  enum Q : uint8_t { kNo, kYes, kWantYes, kWantNo };
  enum State : uint8_t { kData, kIac, kVerb, kSub, kSubIac, kCr, kFailed };

  static int OptionIndex(uint8_t option);
  void Queue3(uint8_t verb, uint8_t option);
  void Negotiate(uint8_t verb, uint8_t option);
  void SubNegotiation();
  void Fail(const char* why);

  State state_ = kData;
  uint8_t verb_ = 0;
  uint8_t sub_[SUB_MAX_BYTES] = {};
  size_t subLen_ = 0;
  bool subTooLong_ = false;
  Q us_[kOptionCount] = {};
  Q him_[kOptionCount] = {};
  bool comPortRefused_ = false;
  uint32_t answers_[COMMAND_COUNT] = {};
  uint32_t answerCount_[COMMAND_COUNT] = {};
  uint8_t modemState_ = MODEM_CTS | MODEM_DSR | MODEM_CD;
  uint8_t lineErrors_ = 0;
  bool suspended_ = false;
  const char* error_ = nullptr;
  uint8_t pending_[PENDING_MAX_BYTES] = {};
  size_t pendingLen_ = 0;
};

}  // namespace telnet
