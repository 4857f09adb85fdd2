// The command "pause": a prompt, then one key press without Enter or echo.
// docs/console.md gives the cases: keys, signals, stops, job control.
#include "console.h"

#include "terminal_charset.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace {

// "Для продолжения нажмите любую клавишу . . . "
constexpr char prompt[] = "\xC4\xEB\xFF \xEF\xF0\xEE\xE4\xEE\xEB\xE6\xE5\xED\xE8\xFF \xED\xE0\xE6\xEC\xE8\xF2\xE5 "
                          "\xEB\xFE\xE1\xF3\xFE \xEA\xEB\xE0\xE2\xE8\xF8\xF3 . . . ";

// The terminal's own timer takes a key's bytes in one read, leaving none to
// the shell: a pause of a tenth of a second ends it, or this many (a held key).
constexpr cc_t key_gap_tenths = 1;
constexpr cc_t key_bytes_at_most = 16;

// What the signal handlers record; the wait acts on it.
volatile sig_atomic_t ending_signal = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t continued = 0;

void record(int signal_number)
{
  if (signal_number == SIGTSTP)
    stop_asked = 1;
  else if (signal_number == SIGCONT) {
    continued = 1;
    stop_asked = 0; // a stop not yet taken is cancelled, as a pending stop signal is
  } else
    ending_signal = signal_number;
}

constexpr int handled[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
struct sigaction previous_actions[std::size(handled)];

// Without SA_RESTART, so that a signal ends the read it comes in. Every signal
// blocked in a handler, so that what is recorded last came last. Signals the
// process ignores stay ignored.
void record_signals()
{
  struct sigaction action = {};
  action.sa_handler = record;
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(handled); ++i) {
    sigaction(handled[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler != SIG_IGN)
      sigaction(handled[i], &action, nullptr);
  }
}

void restore_signals()
{
  for (std::size_t i = 0; i < std::size(handled); ++i)
    sigaction(handled[i], &previous_actions[i], nullptr);
}

// Straight to the descriptor: ahead of anything standard output still buffers.
void show(const char* text, std::size_t length)
{
  char shown[4 * sizeof prompt];
  const std::size_t shown_length = to_console(STDOUT_FILENO, text, length, shown, sizeof shown);
  std::size_t done = 0;
  while (done < shown_length) {
    const ssize_t written = write(STDOUT_FILENO, shown + done, shown_length - done);
    if (written <= 0)
      return;
    done += static_cast<std::size_t>(written);
  }
}

// Standard input is the process's controlling terminal.
bool terminal = false;
termios saved_settings; // what the wait puts back

// Only the foreground job changes the settings: in the background the shell
// owns them, and a change would stop the process (SIGTTOU).
bool in_foreground()
{
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Sets the terminal for a key unless it is set so, keeping what it found to
// put back (after a stop, the shell's settings). True when it set them.
bool take_terminal()
{
  termios found;
  if (!terminal || !in_foreground() || tcgetattr(STDIN_FILENO, &found) != 0)
    return false;
  termios key = found;
  key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  key.c_cc[VMIN] = key_bytes_at_most;
  key.c_cc[VTIME] = key_gap_tenths;
  if ((key.c_lflag == found.c_lflag && key.c_cc[VMIN] == found.c_cc[VMIN] && key.c_cc[VTIME] == found.c_cc[VTIME]) ||
      tcsetattr(STDIN_FILENO, TCSANOW, &key) != 0)
    return false;
  saved_settings = found;
  return true;
}

void give_terminal_back()
{
  if (terminal && in_foreground())
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}

// Ctrl+Z: the terminal goes back and the process stops by its own SIGTSTP,
// raised blocked so that a SIGCONT from then on cancels it (docs/console.md).
void stop()
{
  give_terminal_back();
  continued = 0;
  struct sigaction recording;
  sigaction(SIGTSTP, nullptr, &recording);
  signal(SIGTSTP, SIG_DFL);
  sigset_t let_in;
  sigemptyset(&let_in);
  sigaddset(&let_in, SIGCONT);
  sigset_t waiting;
  sigprocmask(SIG_UNBLOCK, &let_in, &waiting);
  raise(SIGTSTP);
  if (continued)
    signal(SIGTSTP, SIG_IGN); // drops it: a SIGCONT came first
  sigaddset(&let_in, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &let_in, nullptr); // stops here
  sigprocmask(SIG_SETMASK, &waiting, nullptr);
  sigaction(SIGTSTP, &recording, nullptr);
}

// Until a key, the end of input or an ending signal. The signals come in only
// while ppoll or the read waits, so none lies unnoticed before the wait.
void wait_for_key(const sigset_t& open)
{
  char bytes[64];
  while (ending_signal == 0) {
    if (stop_asked) {
      stop_asked = 0;
      stop();
      continued = 1; // also where the stop could not stop the process
    }
    if (continued) {
      continued = 0;
      if (take_terminal())
        show(prompt, sizeof prompt - 1);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if ((!terminal || in_foreground()) && ppoll(&input, 1, nullptr, &open) < 0 && errno != EINTR)
      break;
    // The read lets them in too, skipped once one is recorded: it is what waits
    // in the background (SIGTTIN), or when the shell took the input ppoll saw.
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, &open, &blocked); // what is pending is recorded here
    const bool taken = ending_signal == 0 && !stop_asked && !continued &&
                       (read(STDIN_FILENO, bytes, terminal ? sizeof bytes : 1) >= 0 || errno != EINTR);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (taken)
      break;
  }
}

} // namespace

void console_pause()
{
  show(prompt, sizeof prompt - 1);
  sigset_t blocked; // the signals the wait acts on
  sigemptyset(&blocked);
  for (int signal_number : handled)
    sigaddset(&blocked, signal_number);
  sigset_t open;
  sigprocmask(SIG_BLOCK, &blocked, &open);
  record_signals();
  const bool on_a_terminal = tcgetattr(STDIN_FILENO, &saved_settings) == 0;
  terminal = on_a_terminal && tcgetpgrp(STDIN_FILENO) >= 0;
  // Another session's terminal (setsid) is its shell's input: left alone.
  if (terminal || !on_a_terminal) {
    take_terminal();
    wait_for_key(open);
  }
  give_terminal_back();
  restore_signals();
  // The streams go out before a signal that came meanwhile ends the process.
  if (ending_signal != 0)
    signal(SIGPIPE, SIG_IGN); // the reader may have ended by the same Ctrl+C
  else
    show("\n", 1);
  console_finish();
  if (ending_signal != 0)
    raise(ending_signal); // its action put back, taken when the mask lets it in
  sigprocmask(SIG_SETMASK, &open, nullptr);
}
