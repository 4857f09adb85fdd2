// The command processor's "pause": a prompt, then one key press, taken without
// Enter and without echo. The terminal's settings are put back however the
// wait ends: a key, end of input, Ctrl+C, or a suspension and resumption.
#include "console.h"

#include "terminal_charset.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// "Для продолжения нажмите любую клавишу . . . "
constexpr char prompt[] = "\xC4\xEB\xFF \xEF\xF0\xEE\xE4\xEE\xEB\xE6\xE5\xED\xE8\xFF \xED\xE0\xE6\xEC\xE8\xF2\xE5 "
                          "\xEB\xFE\xE1\xF3\xFE \xEA\xEB\xE0\xE2\xE8\xF8\xF3 . . . ";

// A terminal sends the bytes of one key together; a gap this long after the
// last of them means the key is complete. A key held down repeats faster than
// the gap, so the bytes are taken for a bounded time only.
constexpr int key_gap_milliseconds = 100;
constexpr int key_window_milliseconds = 250;

termios saved_settings;
termios key_settings;
// The prompt as written, kept for a signal handler to write it again.
char shown_prompt[4 * sizeof prompt];
std::size_t shown_prompt_length = 0;
volatile sig_atomic_t waiting = 0;

bool output_is_terminal()
{
  return isatty(STDOUT_FILENO) == 1;
}

// Straight to the descriptor: ahead of anything standard output still buffers.
void write_out(const char* bytes, std::size_t length)
{
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written = write(STDOUT_FILENO, bytes + done, length - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    done += static_cast<std::size_t>(written);
  }
}

void show_prompt()
{
  if (output_is_terminal()) {
    shown_prompt_length = to_terminal(prompt, sizeof prompt - 1, shown_prompt, sizeof shown_prompt);
  } else {
    std::memcpy(shown_prompt, prompt, sizeof prompt - 1);
    shown_prompt_length = sizeof prompt - 1;
  }
  write_out(shown_prompt, shown_prompt_length);
}

void end_line()
{
  const char* line_end = output_is_terminal() ? "\n" : "\r\n";
  write_out(line_end, std::strlen(line_end));
}

// Only the foreground job may change the terminal's settings. In the
// background the shell owns them and puts its own back; a change from there
// would also stop the process (SIGTTOU), even on its way out. A terminal that
// is not the process's controlling one has no jobs to stop.
bool in_foreground()
{
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground == getpgrp() || (foreground < 0 && errno == ENOTTY);
}

void restore_settings()
{
  if (in_foreground())
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}

void enter_key_mode()
{
  if (waiting && in_foreground())
    tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
}

// Ctrl+C and its kin end the process as they would have, settings restored.
void on_termination(int signal_number)
{
  restore_settings();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Continued by "fg" (or any SIGCONT while in the foreground): the wait goes on
// in key mode, and the prompt says again what it waits for. Continued in the
// background ("bg"), the terminal is left alone; the read then stops the
// process (SIGTTIN) until it is brought to the foreground.
void on_continue(int)
{
  const int error = errno;
  if (waiting && in_foreground()) {
    enter_key_mode();
    write_out(shown_prompt, shown_prompt_length);
  }
  errno = error;
}

// Ctrl+Z: hand the terminal back as it was and stop.
void on_stop(int)
{
  const int error = errno;
  restore_settings();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued, or never stopped (an orphaned process group ignores SIGTSTP).
  struct sigaction action = {};
  action.sa_handler = on_stop;
  sigaction(SIGTSTP, &action, nullptr);
  enter_key_mode();
  errno = error;
}

constexpr int handled_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
constexpr int handled_count = sizeof handled_signals / sizeof handled_signals[0];

using Handler = void (*)(int);

Handler handler_for(int signal_number)
{
  if (signal_number == SIGTSTP)
    return on_stop;
  if (signal_number == SIGCONT)
    return on_continue;
  return on_termination;
}

// Signals the process ignores stay ignored.
void handle_signals(struct sigaction* previous)
{
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < handled_count; ++i) {
    sigaction(handled_signals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN)
      continue;
    action.sa_handler = handler_for(handled_signals[i]);
    sigaction(handled_signals[i], &action, nullptr);
  }
}

void restore_signals(const struct sigaction* previous)
{
  for (int i = 0; i < handled_count; ++i)
    sigaction(handled_signals[i], &previous[i], nullptr);
}

// One byte from standard input: its end, an error or a closed descriptor end
// the wait as a key would.
void read_one_byte()
{
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

long milliseconds_now()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// One key from the terminal, all of its bytes: an arrow or function key sends
// an escape sequence, a letter may take several bytes, and what is left unread
// reaches the shell as typed text. Discarding pending input instead would miss
// the bytes of a key still on their way (split over a network link); waiting
// for the gap takes them. A second key pressed within the gap goes with it.
void read_key()
{
  char bytes[64];
  ssize_t got = 0;
  while ((got = read(STDIN_FILENO, bytes, sizeof bytes)) < 0 && errno == EINTR) {
  }
  if (got <= 0)
    return;
  const long window_end = milliseconds_now() + key_window_milliseconds;
  pollfd more{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const long left = window_end - milliseconds_now();
    if (left <= 0)
      return;
    const int timeout = left < key_gap_milliseconds ? static_cast<int>(left) : key_gap_milliseconds;
    if (poll(&more, 1, timeout) <= 0 || read(STDIN_FILENO, bytes, sizeof bytes) <= 0)
      return;
  }
}

} // namespace

void console_pause()
{
  show_prompt();
  if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
    read_one_byte();
    end_line();
    return;
  }
  key_settings = saved_settings;
  key_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  key_settings.c_cc[VMIN] = 1;
  key_settings.c_cc[VTIME] = 0;

  struct sigaction previous[handled_count];
  handle_signals(previous);
  // Started in the background, the read stops the process until "fg".
  waiting = 1;
  enter_key_mode();
  read_key();
  waiting = 0;
  restore_settings();
  restore_signals(previous);
  end_line();
}
