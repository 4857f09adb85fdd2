// The console as the program meets it: the Russian locale, Windows-1251 texts
// shown legibly, a pause for a key press, and the standard streams' buffering.
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

#include <cstdio>

// Before the first output: on Windows the "Russian" locale; elsewhere the
// streams' buffering (none on a terminal). docs/console.md gives the details.
void console_set_up();
// printf with Windows-1251 texts and the locale's decimal separator in a
// floating conversion that comes first, such as the result's "%0.7f".
int console_printf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows a prompt and waits for a key press, as the command "pause" does.
void console_pause();
// Writes out what standard output and standard error still hold, in that
// order; false when standard output could not be written.
bool console_finish();

#endif
