#include "console.h"

#include <cerrno>

bool console_finish()
{
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int error = errno;
  std::fflush(stderr);
  errno = error; // for the caller's report
  return written;
}
