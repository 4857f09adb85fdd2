// On Windows the C runtime does it all: the "Russian" locale, the code-page
// conversion of text-mode console streams, and the command processor's pause.
#include "console.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>

void console_set_up()
{
  std::setlocale(LC_ALL, "Russian");
}

// libstdc++ routes MinGW's stdio through MinGW's own formatter; this is the C
// runtime's vfprintf, with its locale's decimal symbol and its buffering.
int console_printf(std::FILE* stream, const char* format, ...)
{
  va_list arguments;
  va_start(arguments, format);
  const int written = __ms_vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

void console_pause()
{
  // A stream on a character device is unbuffered here, so a failed write may
  // come before the pause; its errno is what the caller reports later.
  const int error = errno;
  std::system("pause");
  errno = error;
}
