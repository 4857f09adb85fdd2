/*
 * Turns the program's Windows-1251 texts into what a Windows console stream would show: on a
 * terminal, text in the character set the locale environment names; elsewhere, the same bytes with
 * each newline as CR LF. terminal_charset works out that set once and caches it. It takes the set
 * from the locale name, or asks the locale, and falls back to UTF-8. to_terminal writes UTF-8
 * through its own table and any other set through iconv.
 */
#include "terminal_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Empty until the first terminal_charset call, then its cached answer, so later changes to the
// environment go unseen.
char charset[64];

const char* locale_environment()
{
  // The first non-empty variable wins, in POSIX's order of precedence; "C" when all three are
  // unset or empty.
  static const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return value;
  }
  return "C";
}

void copy_charset(const char* from, std::size_t length)
{
  // A name too long for the buffer becomes empty, which terminal_charset then replaces with UTF-8.
  if (length >= sizeof charset)
    length = 0;
  std::memcpy(charset, from, length);
  charset[length] = '\0';
}

// Windows-1251's upper half, bytes 0x80 to 0xFF, as Unicode code points; the
// one byte it leaves undefined, 0x98, as '?'.
constexpr char16_t upper_half[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x003F, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // 0xF8
};

// Never splits a character: one that no longer fits ends the output. The table's code points are
// all below 0x10000, so three bytes at most.
std::size_t to_utf8(const char* text, std::size_t length, char* out, std::size_t capacity)
{
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned byte = static_cast<unsigned char>(text[i]);
    const unsigned code = byte < 0x80 ? byte : upper_half[byte - 0x80];
    // Example: a code point of 0x0410 lies between 0x80 and 0x800, so it takes two bytes: 0xC0 |
    // 0x10 = 0xD0, then 0x80 | 0x10 = 0x90.
    const std::size_t size = code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
    if (capacity - written < size)
      break;
    // The leading byte, then six bits a byte.
    constexpr unsigned lead[] = {0, 0, 0xC0, 0xE0};
    out[written++] = static_cast<char>(lead[size] | code >> 6 * (size - 1));
    for (std::size_t rest = size - 1; rest-- > 0;)
      out[written++] = static_cast<char>(0x80 | (code >> 6 * rest & 0x3F));
  }
  return written;
}

} // namespace

const char* terminal_charset()
{
  if (charset[0] != '\0')
    return charset;
  const char* name = locale_environment();
  if (const char* dot = std::strchr(name, '.')) {
    // "language_TERRITORY.charset@modifier": the name says it outright.
    copy_charset(dot + 1, std::strcspn(dot + 1, "@"));
  } else if (locale_t locale = newlocale(LC_CTYPE_MASK, name, nullptr)) {
    // A locale without a charset in its name, such as "ru_RU": ask it.
    const char* codeset = nl_langinfo_l(CODESET, locale);
    copy_charset(codeset, std::strlen(codeset));
    freelocale(locale);
  }
  // An empty name or a plain-ASCII one (ANSI_X3.4-1968 is glibc's name for the C locale's set) is
  // taken as UTF-8.
  if (*charset == '\0' || strcasecmp(charset, "ANSI_X3.4-1968") == 0 || strcasecmp(charset, "ASCII") == 0 ||
      strcasecmp(charset, "US-ASCII") == 0)
    copy_charset("UTF-8", 5);
  return charset;
}

std::size_t to_terminal(const char* text, std::size_t length, char* out, std::size_t capacity)
{
  const char* shown = terminal_charset();
  if (strcasecmp(shown, "UTF-8") == 0 || strcasecmp(shown, "UTF8") == 0)
    return to_utf8(text, length, out, capacity);
  iconv_t converter = iconv_open(shown, "CP1251");
  if (converter == reinterpret_cast<iconv_t>(-1)) { // a set it does not know, or a C library without its modules
    if (strcasecmp(shown, "CP1251") != 0 && strcasecmp(shown, "WINDOWS-1251") != 0)
      return to_utf8(text, length, out, capacity);
    // The terminal already uses Windows-1251, so the bytes go out as they are, cut at capacity.
    const std::size_t kept = length < capacity ? length : capacity;
    std::memcpy(out, text, kept);
    return kept;
  }
  char* in = const_cast<char*>(text);
  std::size_t in_left = length;
  char* to = out;
  std::size_t to_left = capacity;
  while (in_left > 0 && to_left > 0) {
    // E2BIG means the output is full and ends the conversion. Any other failure is a byte iconv
    // cannot take: it becomes '?' and that one input byte is skipped.
    if (iconv(converter, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) || errno == E2BIG)
      break;
    // A character the terminal lacks, or a byte Windows-1251 leaves undefined.
    *to++ = '?';
    --to_left;
    ++in;
    --in_left;
  }
  iconv_close(converter);
  // The bytes written, counted from the room left over.
  return capacity - to_left;
}

std::size_t to_console(int descriptor, const char* text, std::size_t length, char* out, std::size_t capacity)
{
  if (isatty(descriptor) == 1)
    return to_terminal(text, length, out, capacity);
  std::size_t written = 0;
  // Room for two bytes is required so that a newline is never cut after its CR. Example: capacity
  // 5 with "a\nb" gives "a\r\nb", 4 bytes.
  for (std::size_t i = 0; i < length && capacity - written >= 2; ++i) {
    if (text[i] == '\n')
      out[written++] = '\r';
    out[written++] = text[i];
  }
  return written;
}
