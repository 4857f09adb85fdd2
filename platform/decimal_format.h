// printf-style formatting with a decimal separator of the caller's choosing,
// for platforms whose C library cannot be given the Russian one.
#ifndef PLATFORM_DECIMAL_FORMAT_H
#define PLATFORM_DECIMAL_FORMAT_H

#include <cstdarg>
#include <cstddef>

// Formats into `out` as vsnprintf does in the "C" locale, except that
// floating-point conversions use `separator` as their decimal point. Takes the
// conversions d i u o x X c s f F e E g G and %% with the flags, a decimal
// width and precision, and the length modifiers l ll z where printf gives them
// a meaning (l alone for c and the floating conversions, none for s and %%).
// Any other conversion or combination ends the conversions: it and the rest
// of the format are copied as they stand and no further argument is read.
// Returns the length written, at most capacity - 1.
std::size_t format_with_separator(char* out, std::size_t capacity, char separator, const char* format,
                                  va_list arguments);

#endif
