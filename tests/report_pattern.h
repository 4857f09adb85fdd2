// The runtime's report lines as the death tests expect them.
#ifndef TESTS_REPORT_PATTERN_H
#define TESTS_REPORT_PATTERN_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// A device address or value as the reports print it.
inline std::string hex(std::uintptr_t value)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

// A regular expression matching `text` from the start of the output.
inline std::string starting_with(const std::string& text)
{
  std::string escaped = "^";
  for (char c : text) {
    if (std::strchr("()[]{}.*+?^$|\\", c) != nullptr)
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

#endif
