// Conversion of the program's Windows-1251 texts for the console: to a
// terminal's character set, or with a text-mode stream's line ends.
#ifndef PLATFORM_TERMINAL_CHARSET_H
#define PLATFORM_TERMINAL_CHARSET_H

#include <cstddef>

// The character set the user's locale environment (LC_ALL, LC_CTYPE, LANG)
// names for the terminal; UTF-8 where it names none or plain ASCII.
const char* terminal_charset();
// Converts `length` Windows-1251 bytes into `out` in the terminal's character
// set, '?' for a character it lacks; returns the length written, at most
// `capacity`, of whole characters. docs/console.md gives iconv's fallbacks.
std::size_t to_terminal(const char* text, std::size_t length, char* out, std::size_t capacity);
// The bytes a Windows text-mode stream writes to `descriptor`: on a terminal
// to_terminal's, elsewhere the text unchanged, each newline as CR LF. At most
// `capacity`; four bytes for each byte of text always suffice.
std::size_t to_console(int descriptor, const char* text, std::size_t length, char* out, std::size_t capacity);

#endif
