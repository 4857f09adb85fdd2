// The program's texts as the Windows-1251 bytes it writes to files and pipes,
// each line ended by CR LF.
#ifndef TESTS_PROGRAM_TEXTS_H
#define TESTS_PROGRAM_TEXTS_H

#include <string>

// "Режим эмуляции"
inline const std::string notice = "\xD0\xE5\xE6\xE8\xEC\x20\xFD\xEC\xF3\xEB\xFF\xF6\xE8\xE8\r\n";
// "Значение интеграла "
inline const std::string result_text = "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\x20\xE8\xED\xF2\xE5\xE3\xF0\xE0\xEB\xE0 ";
inline const std::string result_line = result_text + "3,1415927\r\n";
// The pause's prompt, then the line end it writes once the wait is over.
inline const std::string pause_text =
    "\xC4\xEB\xFF \xEF\xF0\xEE\xE4\xEE\xEB\xE6\xE5\xED\xE8\xFF \xED\xE0\xE6\xEC\xE8\xF2\xE5 "
    "\xEB\xFE\xE1\xF3\xFE \xEA\xEB\xE0\xE2\xE8\xF8\xF3 . . . \r\n";

#endif
