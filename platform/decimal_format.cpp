#include "decimal_format.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

// The output so far; text past its capacity is dropped.
struct Output {
  char* text;
  std::size_t capacity;
  std::size_t length;
};

void append(Output& out, const char* bytes, std::size_t count)
{
  const std::size_t room = out.capacity - 1 - out.length;
  const std::size_t taken = count < room ? count : room;
  std::memcpy(out.text + out.length, bytes, taken);
  out.length += taken;
  out.text[out.length] = '\0';
}

// The conversion was checked against the argument's type before it gets
// here, which is what the format warnings cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename Value> void append_converted(Output& out, const char* spec, Value value)
{
  char piece[512];
  const int length = std::snprintf(piece, sizeof piece, spec, value);
  if (length > 0)
    append(out, piece,
           static_cast<std::size_t>(length) < sizeof piece ? static_cast<std::size_t>(length) : sizeof piece - 1);
}
#pragma GCC diagnostic pop

enum class Length { none, l, ll, z, other };

Length length_of(const char* modifier, std::size_t count)
{
  if (count == 0)
    return Length::none;
  if (count == 1 && modifier[0] == 'l')
    return Length::l;
  if (count == 1 && modifier[0] == 'z')
    return Length::z;
  if (count == 2 && modifier[0] == 'l' && modifier[1] == 'l')
    return Length::ll;
  return Length::other;
}

// Converts one argument by `spec`; false when the conversion and its length
// modifier are not among those taken, and no argument was read.
bool convert(Output& out, const char* spec, char conversion, Length length, char separator, va_list& arguments)
{
  using signed_size = std::make_signed_t<std::size_t>;
  switch (conversion) {
  case 'd':
  case 'i':
    switch (length) {
    case Length::none:
      append_converted(out, spec, va_arg(arguments, int));
      return true;
    case Length::l:
      append_converted(out, spec, va_arg(arguments, long));
      return true;
    case Length::ll:
      append_converted(out, spec, va_arg(arguments, long long));
      return true;
    case Length::z:
      append_converted(out, spec, va_arg(arguments, signed_size));
      return true;
    case Length::other:
      return false;
    }
    return false;
  case 'u':
  case 'o':
  case 'x':
  case 'X':
    switch (length) {
    case Length::none:
      append_converted(out, spec, va_arg(arguments, unsigned));
      return true;
    case Length::l:
      append_converted(out, spec, va_arg(arguments, unsigned long));
      return true;
    case Length::ll:
      append_converted(out, spec, va_arg(arguments, unsigned long long));
      return true;
    case Length::z:
      append_converted(out, spec, va_arg(arguments, std::size_t));
      return true;
    case Length::other:
      return false;
    }
    return false;
  case 'c':
    if (length == Length::none)
      append_converted(out, spec, va_arg(arguments, int));
    else if (length == Length::l)
      append_converted(out, spec, va_arg(arguments, std::wint_t));
    else
      return false;
    return true;
  case 's':
    if (length != Length::none)
      return false;
    append_converted(out, spec, va_arg(arguments, const char*));
    return true;
  case 'f':
  case 'F':
  case 'e':
  case 'E':
  case 'g':
  case 'G': {
    if (length != Length::none && length != Length::l)
      return false;
    const std::size_t from = out.length;
    append_converted(out, spec, va_arg(arguments, double));
    // Only this conversion's decimal point: the C locale's '.'.
    if (char* point = std::strchr(out.text + from, '.'))
      *point = separator;
    return true;
  }
  case '%':
    if (length != Length::none)
      return false;
    append(out, "%", 1);
    return true;
  default:
    return false;
  }
}

} // namespace

std::size_t format_with_separator(char* text, std::size_t capacity, char separator, const char* format,
                                  va_list arguments)
{
  if (capacity == 0)
    return 0;
  Output out{text, capacity, 0};
  text[0] = '\0';
  // A copy, so that it can be passed on by reference and stays usable here.
  va_list remaining;
  va_copy(remaining, arguments);
  const char* p = format;
  while (*p != '\0') {
    const std::size_t literal = std::strcspn(p, "%");
    append(out, p, literal);
    p += literal;
    if (*p == '\0')
      break;
    const char* start = p++;
    p += std::strspn(p, "-+ #0");
    p += std::strspn(p, "0123456789");
    if (*p == '.') {
      ++p;
      p += std::strspn(p, "0123456789");
    }
    const char* modifier = p;
    const std::size_t modifier_length = std::strspn(p, "hlLjzt");
    p += modifier_length;
    const char conversion = *p;
    if (conversion != '\0')
      ++p;
    char spec[64];
    const std::size_t spec_length = static_cast<std::size_t>(p - start);
    bool converted = false;
    if (conversion != '\0' && spec_length < sizeof spec) {
      std::memcpy(spec, start, spec_length);
      spec[spec_length] = '\0';
      converted = convert(out, spec, conversion, length_of(modifier, modifier_length), separator, remaining);
    }
    if (!converted) {
      // The argument's type is unknown from here on: no argument is read, and
      // the rest of the format is copied as it stands.
      append(out, start, std::strlen(start));
      break;
    }
  }
  va_end(remaining);
  return out.length;
}
