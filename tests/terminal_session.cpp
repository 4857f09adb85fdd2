/*
 * Runs the program under test on a pseudo-terminal. start_session forks a reporting shell that
 * starts a new session and can take the terminal as its controlling terminal. That shell forks the
 * program as a job in its own foreground process group, then writes each change of the job's state
 * as a line on a pipe, which next_event reads. start_bash_session runs an interactive bash on the
 * terminal instead. Tests write keys to the master with type and read the output through
 * read_screen_until, which keeps everything shown in screen and advances seen. end_session kills
 * the job's group, reaps the shell, closes the descriptors and resets the session.
 */
#include "terminal_session.h"
#include "program_command.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Generous: the suite may share the machine with a full build.
constexpr auto deadline = std::chrono::seconds(10);

// Runs only in forked children, so a failed write leaves with _exit(126), which skips the test
// process's atexit handlers and stdio buffers.
void report(int fd, const std::string& text)
{
  const std::string line = text + "\n";
  if (write(fd, line.data(), line.size()) < 0)
    _exit(126);
}

// A shell starts its jobs with the job-control signals at their defaults and
// none blocked, whatever it inherited itself (nohup, a script's background).
void default_signals()
{
  for (int signal_number : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
    signal(signal_number, SIG_DFL);
  // An empty set passed to SIG_SETMASK unblocks every signal, not only the five reset above.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_with(const char* path, std::vector<std::string> arguments, std::vector<std::string> environment)
{
  // argv and envp point into the by-value copies, which outlive execve; if execve fails the child
  // ends with status 127.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  execve(path, argv.data(), envp.data());
  _exit(127);
}

// The reporting shell: puts the job in the foreground and reports on it.
[[noreturn]] void run_shell(int terminal, int master, int events, const std::vector<std::string>& environment,
                            bool controlling, const std::string& output_file)
{
  close(master);
  // setsid makes the shell a session leader with no controlling terminal, which TIOCSCTTY needs
  // before it can give the pty to the shell.
  setsid();
  if (controlling)
    ioctl(terminal, TIOCSCTTY, 0);
  const pid_t job = fork();
  if (job == 0) {
    // The job's group id equals its pid, so kill(-job) in end_session reaches every process in it,
    // and tcsetpgrp can name it.
    setpgid(0, 0);
    // The new group is not yet in the foreground, and tcsetpgrp from a background group raises
    // SIGTTOU, which would stop the job; default_signals restores the default afterwards.
    signal(SIGTTOU, SIG_IGN);
    if (controlling)
      tcsetpgrp(terminal, getpid());
    default_signals();
    const rlimit no_core_file{0, 0}; // SIGQUIT ends it as it would, without a core file
    setrlimit(RLIMIT_CORE, &no_core_file);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    // The file replaces only standard output; input and errors stay on the terminal.
    if (!output_file.empty()) {
      const int output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (output < 0 || dup2(output, 1) < 0)
        _exit(126);
      close(output);
    }
    // The program inherits neither the spare terminal descriptor nor the pipe's write end, so the
    // pipe's reader sees end of file only when the shell is gone.
    close(terminal);
    close(events);
    std::vector<std::string> arguments;
    for (char* const* argument = program_command(); *argument != nullptr; ++argument)
      arguments.emplace_back(*argument);
    exec_with(arguments[0].c_str(), arguments, environment);
  }
  signal(SIGHUP, SIG_IGN); // it reports on the job after the terminal hangs up too
  report(events, "job " + std::to_string(job));
  for (;;) {
    int status = 0;
    // WUNTRACED and WCONTINUED make stops and continues return too, so the loop reports them and
    // keeps waiting until the job ends.
    if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0)
      _exit(1);
    if (WIFSTOPPED(status))
      report(events, "stopped");
    else if (WIFCONTINUED(status))
      report(events, "continued");
    else if (WIFEXITED(status)) {
      report(events, "exit " + std::to_string(WEXITSTATUS(status)));
      _exit(0);
    } else if (WIFSIGNALED(status)) {
      report(events, "signal " + std::to_string(WTERMSIG(status)));
      _exit(0);
    }
  }
}

bool open_terminal(TerminalSession& session)
{
  if (openpty(&session.master, &session.terminal, nullptr, nullptr, nullptr) != 0)
    return false;
  // Saved before the program can change anything, so tests can compare the final settings against
  // it.
  return tcgetattr(session.terminal, &session.before) == 0;
}

template <typename Condition> bool wait_until(Condition condition)
{
  // Polls the condition every 10 ms; false only once the deadline has passed with the condition
  // still unmet.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace

bool start_session(TerminalSession& session, const std::vector<std::string>& environment, bool controlling,
                   const std::string& output_file)
{
  int events[2];
  if (!open_terminal(session) || pipe(events) != 0)
    return false;
  session.shell = fork();
  if (session.shell == 0) {
    close(events[0]);
    run_shell(session.terminal, session.master, events[1], environment, controlling, output_file);
  }
  // Without closing its own copy, the parent would never read end of file from the pipe after the
  // shell exits.
  close(events[1]);
  session.events = events[0];
  // The shell's first report is the job's pid, for example "job 4321", from which substr(4) leaves
  // "4321".
  const std::string started = next_event(session);
  if (started.rfind("job ", 0) != 0)
    return false;
  session.job = static_cast<pid_t>(std::stol(started.substr(4)));
  return true;
}

bool start_bash_session(TerminalSession& session, const std::string& shell_prompt)
{
  if (!open_terminal(session))
    return false;
  session.shell = fork();
  if (session.shell == 0) {
    close(session.master);
    setsid();
    ioctl(session.terminal, TIOCSCTTY, 0);
    default_signals();
    dup2(session.terminal, 0);
    dup2(session.terminal, 1);
    dup2(session.terminal, 2);
    close(session.terminal);
    exec_with("/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"},
              {"PS1=" + shell_prompt, "LANG=C", "PATH=/usr/bin:/bin", "HISTFILE=/dev/null"});
  }
  // events stays -1 here, which end_session uses to tell a bash session apart.
  return session.shell > 0;
}

void type(TerminalSession& session, const std::string& keys)
{
  // One write, as a terminal sends one key's bytes.
  if (write(session.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    std::perror("typing on the terminal");
}

std::string read_screen_until(TerminalSession& session, const std::string& expected)
{
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::size_t found = std::string::npos;
  // The search starts at seen, so output already returned is never matched again. For example,
  // with screen "abcab", seen 0 and expected "b", the call returns "ab" and sets seen to 2.
  while ((found = session.screen.find(expected, session.seen)) == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    pollfd ready{session.master, POLLIN, 0};
    // The 50 ms poll keeps the deadline checked while nothing arrives; end of file or an error, as
    // after a hang-up, ends the loop.
    if (poll(&ready, 1, 50) <= 0)
      continue;
    char buffer[1024];
    const ssize_t got = read(session.master, buffer, sizeof buffer);
    if (got <= 0)
      break;
    session.screen.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t shown_end = found == std::string::npos ? session.screen.size() : found + expected.size();
  std::string shown = session.screen.substr(session.seen, shown_end - session.seen);
  session.seen = shown_end;
  return shown;
}

std::string next_event(TerminalSession& session, int milliseconds)
{
  std::string line;
  char c = 0;
  pollfd ready{session.events, POLLIN, 0};
  // Reads one byte at a time, so nothing after the newline is consumed. The timeout applies to
  // each byte, and 0 makes the call return "" at once when no report is waiting.
  while (poll(&ready, 1, milliseconds) > 0 && read(session.events, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

termios terminal_settings(const TerminalSession& session)
{
  termios settings{};
  tcgetattr(session.terminal, &settings);
  return settings;
}

bool same_settings(const termios& a, const termios& b)
{
  // Line speeds are not compared.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool wait_for_key_mode(const TerminalSession& session)
{
  return wait_until([&] {
    const termios settings = terminal_settings(session);
    // Both canonical mode and echo must be off.
    return (settings.c_lflag & (ICANON | ECHO)) == 0;
  });
}

bool wait_until_blocked(const TerminalSession& session)
{
  return wait_until([&] { return process_state(session.job) == 'S'; });
}

bool signal_taken(const TerminalSession& session, int signal_number)
{
  const std::string record = "/proc/" + std::to_string(session.job) + "/status";
  // Signal n is bit n-1 of the hex masks; for example, signal 2 is the value 2.
  const unsigned long long bit = 1ULL << (signal_number - 1);
  return wait_until([&] {
    std::ifstream status(record);
    unsigned long long pending = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
        pending |= std::stoull(line.substr(7), nullptr, 16);
    // A file that could not be opened sets no eof, so a job that is gone never counts as having
    // taken the signal.
    return status.eof() && (pending & bit) == 0;
  });
}

pid_t foreground_group(const TerminalSession& session)
{
  return tcgetpgrp(session.master);
}

std::string unread_input(TerminalSession& session)
{
  // Out of line mode, a partial line becomes readable too.
  termios raw = terminal_settings(session);
  // With VMIN and VTIME both 0, read returns at once with whatever is queued, and 0 when nothing
  // is, which ends the loop below.
  raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(session.terminal, TCSANOW, &raw);
  std::string unread;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(session.terminal, buffer, sizeof buffer)) > 0)
    unread.append(buffer, static_cast<std::size_t>(got));
  return unread;
}

char process_state(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return 0;
  // The command name in parentheses may itself contain ") ", so the last one is searched for; the
  // state letter follows it.
  const std::size_t name_end = line.rfind(") ");
  return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
}

void end_session(TerminalSession& session)
{
  if (session.job > 0)
    kill(-session.job, SIGKILL);
  if (session.shell > 0) {
    if (session.events < 0) // bash does not end by itself
      kill(session.shell, SIGKILL);
    waitpid(session.shell, nullptr, 0);
  }
  for (int fd : {session.master, session.terminal, session.events})
    if (fd >= 0)
      close(fd);
  // Every descriptor and pid returns to -1, so a second end_session, such as from TearDown after a
  // test's own call, does nothing.
  session = TerminalSession{};
}
