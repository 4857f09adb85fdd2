// Conversion of the program's Windows-1251 texts for a terminal.
#ifndef PLATFORM_TERMINAL_CHARSET_H
#define PLATFORM_TERMINAL_CHARSET_H

#include <cstddef>

// The character set the user's locale environment (LC_ALL, LC_CTYPE, LANG)
// names for the terminal; UTF-8 where it names none or plain ASCII.
const char* terminal_charset();
// Converts `length` Windows-1251 bytes into `out` in the terminal's character
// set; characters the terminal cannot show become '?'. Returns the length
// written, at most `capacity`. A C library installed without its conversion
// modules (as a cross compiler's, run under an emulator) has no converter from
// Windows-1251: the text then reaches a Windows-1251 terminal unconverted and
// any other as UTF-8 through russian_to_utf8, as where iconv does not know
// the terminal's set.
std::size_t to_terminal(const char* text, std::size_t length, char* out, std::size_t capacity);
// Converts Windows-1251 text to UTF-8 for the Russian alphabet and ASCII, all
// the program's texts hold; any other byte becomes '?'.
std::size_t russian_to_utf8(const char* text, std::size_t length, char* out, std::size_t capacity);

#endif
