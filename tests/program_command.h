// The command line that starts the built program: through the emulator, and
// the words it needs, when the tests run a program built for a processor this
// machine cannot run.
#ifndef TESTS_PROGRAM_COMMAND_H
#define TESTS_PROGRAM_COMMAND_H

// An argv for execve or posix_spawn; its first element is the file to run.
inline char* const* program_command()
{
  static const char* const command[] = {
#ifdef INTEGRAL_EMULATOR
      INTEGRAL_EMULATOR,
#endif
      INTEGRAL_PROGRAM, nullptr};
  // execve's declaration predates const; it changes none of the strings.
  return const_cast<char* const*>(command);
}

#endif
