#include "decimal_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

namespace {

std::string format(char separator, const char* format, ...)
{
  char text[64];
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = format_with_separator(text, sizeof text, separator, format, arguments);
  va_end(arguments);
  EXPECT_EQ(length, std::strlen(text));
  return std::string(text, length);
}

TEST(DecimalFormatTest, FloatingConversionsTakeTheSeparator)
{
  EXPECT_EQ(format(',', "%0.7f\n", 3.1415927410125732), "3,1415927\n");
  EXPECT_EQ(format(',', "[%8.2f|%-8.1e|%g]", -2.5, 1500.0, 0.25), "[   -2,50|1,5e+03 |0,25]");
  EXPECT_EQ(format(',', "%.0f %g", 3.0, 100.0), "3 100"); // no point to replace
  EXPECT_EQ(format('.', "%0.7f", 3.1415927410125732), "3.1415927");
}

TEST(DecimalFormatTest, OtherConversionsAndTextStayAsTheyAre)
{
  EXPECT_EQ(format(',', "v1.0 %s: %d%% %5u %x %ld %lld %zu %zd %c %lc", "a.b", -3, 7u, 255u, -2147483647L, 1LL << 40,
                   std::size_t{9}, std::make_signed_t<std::size_t>{-9}, 'z', std::wint_t{L'q'}),
            "v1.0 a.b: -3%     7 ff -2147483647 1099511627776 9 -9 z q");
  // Each argument taken at its own width, whatever the widths of long and
  // size_t: a value that needs all of its bits, then one read after it.
  EXPECT_EQ(format(',', "%ld %c", LONG_MIN, 'z'), std::to_string(LONG_MIN) + " z");
  EXPECT_EQ(format(',', "%lu %c", ULONG_MAX, 'z'), std::to_string(ULONG_MAX) + " z");
  EXPECT_EQ(format(',', "%zu %c", SIZE_MAX, 'z'), std::to_string(SIZE_MAX) + " z");
  EXPECT_EQ(format(',', "%s %.1f", "x.y", 2.25), "x.y 2,2");
  EXPECT_EQ(format(',', "end %"), "end %");
}

// Reading an argument as a type other than the one passed is undefined, so a
// conversion whose type is unknown here stops the conversions.
TEST(DecimalFormatTest, ConversionsItDoesNotTakeEndTheConversions)
{
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"a %hd %d", "a %hd %d"}, {"a %Lf %d", "a %Lf %d"}, {"a %ls %d", "a %ls %d"},  {"a %zc %d", "a %zc %d"},
      {"a %lz %d", "a %lz %d"}, {"a %p %d", "a %p %d"},   {"%d %jd %d", "1 %jd %d"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format(',', c.format, 1, 2), c.expected) << c.format;
}

TEST(DecimalFormatTest, LongTextIsCutAtTheCapacity)
{
  const std::string long_text(100, 'a');
  EXPECT_EQ(format(',', "%s%.1f", long_text.c_str(), 1.5), std::string(63, 'a'));
}

} // namespace
