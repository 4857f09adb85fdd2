/*
 * Spawns the built program with posix_spawn, setting up its standard input, output and error from
 * ProgramOptions through spawn file actions. The child's environment is the given variables
 * followed by the inherited ones. An optional shell wrapper applies `ulimit -v` and then execs the
 * program. RunResources owns the temporary directory, the file actions and the pipes, so every
 * early return releases them. Output sent to pipes is drained before waiting for the child; output
 * sent to files is read after the child has exited.
 */
#include "run_program.h"
#include "program_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {

// Appends chunks until read returns 0 at end of file or a negative value on error; in both cases
// the bytes gathered so far are returned.
std::string read_all(int fd)
{
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

} // namespace

std::string read_file(const std::string& path)
{
  // A missing or unreadable file yields an empty string, which is the same value as an empty file.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return {};
  std::string bytes = read_all(fd);
  close(fd);
  return bytes;
}

namespace {

// Everything one run holds, released on every way out of run_program.
struct RunResources {
  std::string directory;
  // The file actions are destroyed only after posix_spawn_file_actions_init has succeeded, which
  // actions_ready records.
  posix_spawn_file_actions_t actions{};
  bool actions_ready = false;
  // -1 marks a pipe end that is unopened or already closed, so close_fd skips it.
  int input_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};

  RunResources() = default;
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;
  // Removes the only two files a run can create, then the directory; unlink on a file that was
  // never created simply fails.
  ~RunResources()
  {
    if (actions_ready)
      posix_spawn_file_actions_destroy(&actions);
    for (int* pair : {input_pipe, out_pipe, err_pipe})
      for (int i = 0; i < 2; ++i)
        close_fd(pair[i]);
    if (!directory.empty()) {
      unlink((directory + "/out").c_str());
      unlink((directory + "/err").c_str());
      rmdir(directory.c_str());
    }
  }

  // Resets the descriptor to -1 after closing it, so the destructor cannot close it a second time.
  static void close_fd(int& fd)
  {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
};

} // namespace

ProgramRun run_program(const ProgramOptions& options)
{
  RunResources held;
  // mkdtemp replaces the XXXXXX in place; on failure the default ProgramRun, with exit_status -1,
  // is returned.
  char directory_template[] = "/tmp/integral-run-XXXXXX";
  if (mkdtemp(directory_template) == nullptr)
    return {};
  held.directory = directory_template;
  const std::string out_path = held.directory + "/out";
  const std::string err_path = held.directory + "/err";

  // The given variables come before the inherited ones.
  std::vector<std::string> variables(options.environment);
  for (char** variable = environ; *variable != nullptr; ++variable)
    variables.emplace_back(*variable);
  // envp points into the strings in variables, so variables must stay alive until posix_spawn has
  // run.
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  if (posix_spawn_file_actions_init(&held.actions) != 0)
    return {};
  held.actions_ready = true;
  posix_spawn_file_actions_t* actions = &held.actions;

  switch (options.input) {
  case Input::Empty:
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    break;
  case Input::Closed:
    posix_spawn_file_actions_addclose(actions, 0);
    break;
  case Input::Pipe:
    if (pipe(held.input_pipe) != 0)
      return {};
    // A few bytes: the pipe holds them before anyone reads.
    if (write(held.input_pipe[1], options.piped_input.data(), options.piped_input.size()) < 0)
      return {};
    // The parent's write end is closed before the spawn, so the child's reads reach end of file
    // after the written bytes.
    RunResources::close_fd(held.input_pipe[1]);
    posix_spawn_file_actions_adddup2(actions, held.input_pipe[0], 0);
    // After dup2 onto 0, the child closes the original descriptor; the parent keeps its read end
    // to collect leftovers later.
    posix_spawn_file_actions_addclose(actions, held.input_pipe[0]);
    break;
  }

  const int file_flags = O_WRONLY | O_CREAT | O_TRUNC;
  switch (options.output) {
  case Output::SeparateFiles:
    posix_spawn_file_actions_addopen(actions, 1, out_path.c_str(), file_flags, 0600);
    posix_spawn_file_actions_addopen(actions, 2, err_path.c_str(), file_flags, 0600);
    break;
  case Output::OneFile:
    posix_spawn_file_actions_addopen(actions, 1, out_path.c_str(), file_flags, 0600);
    // Descriptor 2 is duplicated from 1, so both share one open file and its offset and neither
    // stream overwrites the other.
    posix_spawn_file_actions_adddup2(actions, 1, 2);
    break;
  case Output::Pipes:
    if (pipe(held.out_pipe) != 0 || pipe(held.err_pipe) != 0)
      return {};
    posix_spawn_file_actions_adddup2(actions, held.out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(actions, held.err_pipe[1], 2);
    // In the child all four original pipe descriptors are closed after the dup2 calls; only 1 and
    // 2 stay on the write ends.
    for (int fd : {held.out_pipe[0], held.out_pipe[1], held.err_pipe[0], held.err_pipe[1]})
      posix_spawn_file_actions_addclose(actions, fd);
    break;
  case Output::Full:
    posix_spawn_file_actions_addopen(actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions, 2, err_path.c_str(), file_flags, 0600);
    break;
  case Output::Closed:
    posix_spawn_file_actions_addclose(actions, 1);
    posix_spawn_file_actions_addopen(actions, 2, err_path.c_str(), file_flags, 0600);
    break;
  }
  if (!options.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(actions, options.working_directory.c_str());

  std::vector<char*> command;
  // The limit is set by a shell, as a user would, which then becomes the program.
  std::string shell = "/bin/sh", option = "-c", script = "ulimit -v " + options.address_space_limit + " && exec \"$@\"",
              name = "sh";
  // With a limit, argv becomes sh -c script sh followed by the program's command: "sh" fills $0,
  // the program's words fill "$@", and && means a refused limit never starts the program. Without
  // a limit, command[0] is the program's own first word, which posix_spawn uses as a path.
  if (!options.address_space_limit.empty())
    command = {shell.data(), option.data(), script.data(), name.data()};
  for (char* const* argument = program_command(); *argument != nullptr; ++argument)
    command.push_back(*argument);
  command.push_back(nullptr);
  ProgramRun run;
  pid_t child = 0;
  // A failed spawn returns out and err empty and exit_status -1.
  if (posix_spawn(&child, command[0], actions, nullptr, command.data(), envp.data()) != 0)
    return run;
  if (options.output == Output::Pipes) {
    // The parent's copies of the write ends must be closed, or read_all would never see end of
    // file.
    RunResources::close_fd(held.out_pipe[1]);
    RunResources::close_fd(held.err_pipe[1]);
    // Each stream's few bytes fit in its pipe, so reading one after the other cannot block the child.
    run.out = read_all(held.out_pipe[0]);
    run.err = read_all(held.err_pipe[0]);
  }
  int status = 0;
  pid_t waited = 0;
  // waitpid is retried while a signal interrupts it.
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  // A child killed by a signal keeps exit_status at -1.
  if (waited == child && WIFEXITED(status))
    run.exit_status = WEXITSTATUS(status);
  if (options.output != Output::Pipes) {
    // The files are read only after the child has exited, so they hold everything it wrote.
    run.out = read_file(out_path);
    run.err = read_file(err_path);
  }
  if (held.input_pipe[0] >= 0)
    run.input_left = read_all(held.input_pipe[0]);
  return run;
}
