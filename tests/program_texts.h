// The program's texts as the Windows-1251 bytes it writes to files and pipes,
// each line ended by CR LF, read from program_texts.txt, the fixture the shell
// and CMake tests read too.
#ifndef TESTS_PROGRAM_TEXTS_H
#define TESTS_PROGRAM_TEXTS_H

#include <string>

// The bytes of the fixture's entry `name`; a missing entry ends the test program.
std::string program_text(const char* name);

inline const std::string notice = program_text("notice");
inline const std::string result_line = program_text("result");
// The pause's prompt, then the line end it writes once the wait is over.
inline const std::string pause_text = program_text("pause");

// The line reporting that `step` (an entry's name) failed for `reason`.
inline std::string failure_line(const char* step, const std::string& reason)
{
  return program_text("failure") + program_text(step) + ": " + reason + "\r\n";
}

#endif
