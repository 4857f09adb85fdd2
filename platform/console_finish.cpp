#include "console.h"

#include <cerrno>

bool console_finish()
{
  // The pause writes the streams out too: the first failure is the one reported.
  static int first_error = 0;
  if (std::fflush(stdout) != 0 && first_error == 0)
    first_error = errno;
  const int error = first_error != 0 ? first_error : errno;
  std::fflush(stderr);
  errno = error; // for the caller's report
  return std::ferror(stdout) == 0;
}
