// The conversion of the program's Windows-1251 texts for a UTF-8 terminal,
// where its output has to stop short or meets a byte it cannot convert.
#include "terminal_charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The terminal's set is read from the environment once per process.
std::string converted(const std::string& text, std::size_t capacity)
{
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  std::string out(capacity, '\0');
  out.resize(to_terminal(text.data(), text.size(), out.data(), capacity));
  return out;
}

TEST(TerminalCharsetTest, UndefinedBytesBecomeQuestionMarksAndTheRestIsKept)
{
  EXPECT_STREQ(terminal_charset(), "UTF-8");
  // 0x98 is the one byte Windows-1251 leaves undefined.
  EXPECT_EQ(converted("\xD0\x98\xE5\x98", 16), "Р?е?");
  EXPECT_EQ(converted("\x98\x98", 16), "??");
}

TEST(TerminalCharsetTest, OutputTooSmallStopsBeforeTheLetterThatDoesNotFit)
{
  EXPECT_EQ(converted("\xD0\xE5\xE6", 5), "Ре"); // never half of a letter
  EXPECT_EQ(converted("\xD0\x98\xE5", 3), "Р?");
  EXPECT_EQ(converted("\xD0", 1), "");
}

} // namespace
