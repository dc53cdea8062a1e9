// The tape row picture: pieces, their order and their colours.
#include "transmit/tape.h"

#include "tests/transmit/transmit_fixture.h"
#include "transmit/sendchar.h"

namespace transmit_test {
namespace {

// One HM_PRINT_TAPE message reduced to its text and attribute; the defaulted equality lets a whole
// row be compared in one EXPECT_EQ.
struct Piece {
  std::string text;
  WPARAM attribute;
  bool operator==(const Piece&) const = default;
};

// Keeps only HM_PRINT_TAPE messages, in the order the host received them, so the echo and other
// printed messages do not disturb the row being compared.
std::vector<Piece> TapePieces() {
  std::vector<Piece> out;
  for (const auto& m : fake::host.messages)
    if (m.message == HM_PRINT_TAPE) out.push_back({m.text, m.wParam});
  return out;
}

class TapeTest : public TransmitTest {};

// 0x41 has bits 0 and 6 set, so channels 1 and 7 are holes and the other six are blank. The
// sprocket is the fifth piece, between channels 3 and 4. The row ends with a separator, a space
// and the shown letter in attribute 0x2F.
TEST_F(TapeTest, RowOfCode41WithItsLetter) {
  TapeRowDisplay(0x41, 0x41);
  const Piece frame{"\x0A\xB3", 0x21}, blank{" ", 0x21}, hole{"\x09", 0x2F}, sprocket{".", 0x21};
  const std::vector<Piece> expected = {frame,          hole,        blank,      blank, sprocket, blank,
                                       blank,          blank,       hole,       blank,  // channels 1..8
                                       {"\xB3", 0x21}, {" ", 0x21}, {"A", 0x2F}};
  EXPECT_EQ(TapePieces(), expected);
}

// A shown value of 0 gives no character piece. A control or space code is drawn as two hex digits
// in 0x2E, and a printable one as itself in 0x2F.
TEST_F(TapeTest, ChannelsAndCharacterPiece) {
  struct Case {
    uint16_t code, shown;
    std::string channels;   // one letter per channel 1..8: o hole, - blank
    std::string character;  // "" = no character piece
    WPARAM characterAttribute;
  };
  const Case cases[] = {
      {0x00, 0x00, "--------", "", 0},      {0xFF, 0x00, "oooooooo", "", 0},
      {0x8041, 0x00, "o-----o-", "", 0},  // only the low byte is drawn
      {0x10, 0x20, "----o---", "20", 0x2E}, {0x80, 0x0A, "-------o", "0A", 0x2E},
      {0x21, 0x21, "o----o--", "!", 0x2F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Fresh();
    TapeRowDisplay(c.code, c.shown);
    std::vector<Piece> pieces = TapePieces();
    // The 12 pieces are the frame, eight channels, the sprocket, the separator and a space. The
    // character piece makes 13.
    ASSERT_EQ(pieces.size(), c.character.empty() ? 12u : 13u);
    std::string channels;
    // Indices 0 and 4 are the frame and the sprocket, so skipping them maps these eight indices to
    // channels 1..8 in order.
    for (size_t i : {1, 2, 3, 5, 6, 7, 8, 9})
      channels += pieces[i] == Piece{"\x09", 0x2F} ? 'o' : pieces[i] == Piece{" ", 0x21} ? '-' : '?';
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(pieces[4], (Piece{".", 0x21}));
    if (!c.character.empty()) {
      EXPECT_EQ(pieces[12], (Piece{c.character, c.characterAttribute}));
    }
  }
}

TEST_F(TapeTest, SendCharDrawsBeforeTheCodeLeavesButNotInBlockMode) {
  transferSettings.displayFlags = 0x0001;
  size_t piecesWhenSent = 0;
  // AfterCodes runs from onTransmit, so the count taken there shows the row was complete before
  // the first code left the line.
  machine.AfterCodes(1, [&] { piecesWhenSent = TapePieces().size(); });
  SendChar(0x41u << 16 | 0x41);
  EXPECT_EQ(piecesWhenSent, 13u);

  Fresh();
  transferSettings.displayFlags = 0x0001;
  // In line mode 3 the code still goes out, but no row is drawn.
  transferState.lineMode = 3;
  SendChar(0x41u << 16 | 0x41);
  EXPECT_EQ(Sent(), "A");
  EXPECT_TRUE(TapePieces().empty());

  Fresh();
  // With an abort pending, TapeRowDisplay draws nothing even when called directly.
  transferState.abortRequested = 1;
  TapeRowDisplay(0x41, 0x41);
  EXPECT_TRUE(TapePieces().empty());
}

}  // namespace
}  // namespace transmit_test
