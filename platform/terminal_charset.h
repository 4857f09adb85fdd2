// Conversion of the program's Windows-1251 texts for the console: to a
// terminal's character set, or with a text-mode stream's line ends.
#ifndef PLATFORM_TERMINAL_CHARSET_H
#define PLATFORM_TERMINAL_CHARSET_H

#include <cstddef>

// The character set the user's locale environment (LC_ALL, LC_CTYPE, LANG)
// names for the terminal; UTF-8 where it names none or plain ASCII.
const char* terminal_charset();
// Windows-1251 text in the terminal's set, '?' for a character it lacks: the
// length written, at most `capacity`, of whole characters.
std::size_t to_terminal(const char* text, std::size_t length, char* out, std::size_t capacity);
// What a Windows text-mode stream writes to `descriptor`: on a terminal
// to_terminal's bytes, elsewhere each newline as CR LF; 4 bytes a byte suffice.
std::size_t to_console(int descriptor, const char* text, std::size_t length, char* out, std::size_t capacity);

#endif
