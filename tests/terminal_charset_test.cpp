// The conversion of the program's Windows-1251 texts for a UTF-8 terminal,
// where its output has to stop short or meets a byte it cannot convert, and
// the table that stands in where the C library has no converter.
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

std::string table_converted(const std::string& text, std::size_t capacity = 256)
{
  std::string out(capacity, '\0');
  out.resize(russian_to_utf8(text.data(), text.size(), out.data(), out.size()));
  return out;
}

TEST(RussianToUtf8Test, ConvertsTheAlphabetAndAscii)
{
  // "Режим эмуляции", "Ёж и ёлка", then the whole alphabet's first and last letters.
  EXPECT_EQ(table_converted("\xD0\xE5\xE6\xE8\xEC\x20\xFD\xEC\xF3\xEB\xFF\xF6\xE8\xE8\n"), "Режим эмуляции\n");
  EXPECT_EQ(table_converted("\xA8\xE6 \xE8 \xB8\xEB\xEA\xE0"), "Ёж и ёлка");
  EXPECT_EQ(table_converted("\xC0\xDF\xE0\xFF (cudaMalloc) 3,14"), "АЯая (cudaMalloc) 3,14");
  // Other characters of Windows-1251 (№, a byte it leaves undefined) are not the program's.
  EXPECT_EQ(table_converted("\xB9\x98"), "??");
}

TEST(RussianToUtf8Test, StopsBeforeACharacterThatDoesNotFitWhole)
{
  EXPECT_EQ(table_converted("a\xC6\xC6", 4), "aЖ");
  EXPECT_EQ(table_converted("\xC6", 1), "");
}

// Wherever the C library can convert Windows-1251, the table agrees with it.
TEST(RussianToUtf8Test, AgreesWithTheCLibrarysConverter)
{
  iconv_t converter = iconv_open("UTF-8", "CP1251");
  if (converter == reinterpret_cast<iconv_t>(-1))
    GTEST_SKIP() << "this C library has no converter from Windows-1251 to compare with";
  int compared = 0;
  for (unsigned byte = 1; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const std::string ours = table_converted(text);
    if (ours == "?" && byte != '?')
      continue;
    char in_byte = text[0];
    char* in = &in_byte;
    std::size_t in_left = 1;
    char buffer[8];
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    ASSERT_NE(iconv(converter, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1)) << byte;
    EXPECT_EQ(ours, std::string(buffer, sizeof buffer - to_left)) << "byte " << byte;
    ++compared;
  }
  iconv_close(converter);
  EXPECT_EQ(compared, 127 + 64 + 2); // ASCII, А to я, Ё and ё
}

} // namespace
