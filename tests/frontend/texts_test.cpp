// The host texts: vx's own, replaced line by line from a texts file.
#include "frontend/texts.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Texts, AFileReplacesTextsByNumberWithEscapes) {
  Texts t(false);
  std::string before = t.Get(13);
  t.LoadText("# German\n\n1175 = \\nSchnittstelle nicht zu \\\"offnen: \r\n12=Abbruch\n99 = " +
                 std::string(300, 'x') + "\n",
             "de.txt");
  EXPECT_EQ(t.Get(1175), "\nSchnittstelle nicht zu \"offnen: ");
  EXPECT_EQ(t.Get(12), "Abbruch");
  EXPECT_EQ(t.Get(13), before);       // untouched numbers keep vx's text
  EXPECT_EQ(t.Get(99).size(), 255u);  // the host's buffer holds 255
  EXPECT_EQ(t.Get(4711), "(message 4711)");
}

TEST(Texts, EveryNumberTheProgramAsksForHasAnEnglishText) {
  for (bool interactive : {false, true}) {
    Texts t(interactive);
    for (uint16_t n : {12, 13, 14, 1164, 1168, 1169, 1170, 1171, 1172, 1175})
      EXPECT_EQ(t.Get(n).find("(message"), std::string::npos) << n;
    // Waiting for the machine, the operator is told what starts it.
    EXPECT_NE(t.Get(1164).find("start READ at the control"), std::string::npos);
    // Only with a person does a fatal report ask for a key.
    EXPECT_EQ(t.Get(1168).find("Press a key") != std::string::npos, interactive);
  }
}

TEST(Texts, TheAbortQuestionSpeaksOfTheDirection) {
  EXPECT_NE(Texts(true, false).Get(13).find("send"), std::string::npos);
  EXPECT_EQ(Texts(true, false).Get(13).find("received"), std::string::npos);
  EXPECT_NE(Texts(true, true).Get(13).find("received so far is kept"), std::string::npos);
}

TEST(Texts, MalformedLinesAreRefusedWithTheirPlace) {
  for (const char* bad : {"12 Abbruch", "x = y", "70000 = big"}) {
    Texts t(false);
    try {
      t.LoadText(std::string("# ok\n") + bad + "\n", "de.txt");
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("de.txt:2:"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vx
