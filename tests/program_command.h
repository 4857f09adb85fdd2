// The command line that starts the built program: through the emulator when
// the tests run a program built for a processor this machine cannot run.
#ifndef TESTS_PROGRAM_COMMAND_H
#define TESTS_PROGRAM_COMMAND_H

// An argv for execve or posix_spawn; its first element is the file to run.
inline char* const* program_command()
{
  static char program[] = INTEGRAL_PROGRAM;
#ifdef INTEGRAL_EMULATOR
  static char emulator[] = INTEGRAL_EMULATOR;
  static char* const command[] = {emulator, program, nullptr};
#else
  static char* const command[] = {program, nullptr};
#endif
  return command;
}

#endif
