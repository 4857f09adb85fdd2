// The conversion of the program's Windows-1251 texts for a UTF-8 terminal:
// its table against the C library's converter, and where its output has to
// stop short or meets a byte it cannot convert.
#include "terminal_charset.h"

#include <gtest/gtest.h>

#include <iconv.h>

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

TEST(TerminalCharsetTest, ConvertsTextsAndCharactersOfThreeBytes)
{
  EXPECT_EQ(converted("\xD0\xE5\xE6\xE8\xEC\x20\xFD\xEC\xF3\xEB\xFF\xF6\xE8\xE8\n", 64), "Режим эмуляции\n");
  EXPECT_EQ(converted("\xA8\xE6 \xB8\xEB\xEA\xE0 \xC0\xDF\xE0\xFF 3,14", 64), "Ёж ёлка АЯая 3,14");
  EXPECT_EQ(converted("\x88\xB9\x97", 64), "€№—");
  EXPECT_EQ(converted("a\x88", 3), "a"); // never part of one
}

// Wherever the C library can convert Windows-1251, every byte of the table
// agrees with it; the one byte it refuses becomes '?'.
TEST(TerminalCharsetTest, AgreesWithTheCLibrarysConverterOnEveryByte)
{
  iconv_t converter = iconv_open("UTF-8", "CP1251");
  if (converter == reinterpret_cast<iconv_t>(-1))
    GTEST_SKIP() << "this C library has no converter from Windows-1251 to compare with";
  int refused = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    char in_byte = static_cast<char>(byte);
    char* in = &in_byte;
    std::size_t in_left = 1;
    char buffer[8];
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    std::string expected = "?";
    if (iconv(converter, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1))
      expected.assign(buffer, sizeof buffer - to_left);
    else
      ++refused;
    EXPECT_EQ(converted(std::string(1, in_byte), 8), expected) << "byte " << byte;
  }
  iconv_close(converter);
  EXPECT_EQ(refused, 1); // 0x98
}

} // namespace
