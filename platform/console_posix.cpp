// Linux has no "Russian" locale, and its C library neither converts code pages
// nor changes line ends. This layer formats in the C locale, puts the decimal
// comma in place, and writes as a Windows console stream does (to_console).
#include "console.h"

#include "terminal_charset.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::size_t redirected_buffer_size = 4096;
// Longer texts are cut short; the program's own are a line each.
constexpr std::size_t text_capacity = 1024;

} // namespace

void console_set_up()
{
  for (std::FILE* stream : {stdout, stderr}) {
    if (isatty(fileno(stream)) == 1)
      std::setvbuf(stream, nullptr, _IONBF, 0);
    else
      std::setvbuf(stream, nullptr, _IOFBF, redirected_buffer_size);
  }
}

int console_printf(std::FILE* stream, const char* format, ...)
{
  char text[text_capacity];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (formatted < 0)
    return -1;
  const std::size_t length = std::min(static_cast<std::size_t>(formatted), sizeof text - 1);
  // A floating conversion first in the format gets the Russian decimal comma.
  // No conversion comes before it, so its text starts where its '%' stands.
  const std::size_t number = std::strcspn(format, "%");
  const std::size_t conversion = number + std::strspn(format + number, "%-+ #0123456789.L");
  if (format[conversion] != '\0' && std::strchr("eEfFgG", format[conversion]) != nullptr) {
    const std::size_t point = number < length ? number + std::strspn(text + number, "+- 0123456789") : length;
    if (point < length && text[point] == '.')
      text[point] = ',';
  }

  char shown[4 * text_capacity];
  const std::size_t shown_length = to_console(fileno(stream), text, length, shown, sizeof shown);
  return std::fwrite(shown, 1, shown_length, stream) == shown_length ? static_cast<int>(length) : -1;
}
