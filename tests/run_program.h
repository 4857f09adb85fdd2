// Runs the built program as a child process with real redirections.
#ifndef TESTS_RUN_PROGRAM_H
#define TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

enum class Input { Empty, Closed, Pipe };
enum class Output { SeparateFiles, OneFile, Pipes, Full, Closed };

struct ProgramOptions {
  std::vector<std::string> environment; // added to ours
  Input input = Input::Empty;
  std::string piped_input; // for Input::Pipe; the pipe is closed after it
  Output output = Output::SeparateFiles;
  std::string working_directory;   // the program starts there when given
  std::string address_space_limit; // KiB, or "unlimited", set by a shell's `ulimit -v` when given
};

struct ProgramRun {
  int exit_status = -1; // -1 unless the program exited normally
  std::string out;      // for Output::OneFile, both streams
  std::string err;
  std::string input_left; // for Input::Pipe, what the program did not read
};

ProgramRun run_program(const ProgramOptions& options = {});
// A whole file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

#endif
