// The command processor's "pause": a prompt, then one key press, taken without
// Enter and without echo. The terminal's settings are put back however the
// wait ends: a key, end of input, a signal, or a suspension and resumption.
#include "console.h"

#include "terminal_charset.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// "Для продолжения нажмите любую клавишу . . . "
constexpr char prompt[] = "\xC4\xEB\xFF \xEF\xF0\xEE\xE4\xEE\xEB\xE6\xE5\xED\xE8\xFF \xED\xE0\xE6\xEC\xE8\xF2\xE5 "
                          "\xEB\xFE\xE1\xF3\xFE \xEA\xEB\xE0\xE2\xE8\xF8\xF3 . . . ";

// A terminal sends the bytes of one key together (an arrow or function key an
// escape sequence, a letter perhaps several bytes); what is left unread would
// reach the shell as typed text. The terminal's own timer takes a key in one
// read: the read returns once the bytes pause for a tenth of a second, or,
// for a key held down and repeating faster than that, once this many came.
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
constexpr int handled_count = sizeof handled / sizeof handled[0];
struct sigaction previous_actions[handled_count];

// Without SA_RESTART, so that a signal ends the read it comes in. One handler
// at a time, so that what is recorded last came last: a SIGCONT cannot run
// inside the handler of the Ctrl+Z before it.
void record_signal(int signal_number)
{
  struct sigaction action = {};
  action.sa_handler = record;
  sigfillset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Signals the process ignores stay ignored.
void record_signals()
{
  for (int i = 0; i < handled_count; ++i) {
    sigaction(handled[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler != SIG_IGN)
      record_signal(handled[i]);
  }
}

void restore_signals()
{
  for (int i = 0; i < handled_count; ++i)
    sigaction(handled[i], &previous_actions[i], nullptr);
}

// Straight to the descriptor: ahead of anything standard output still buffers.
// No write is interrupted: none comes while the wait handles signals unblocked.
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

// Only the foreground job may change the terminal's settings. In the
// background the shell owns them and puts its own back, and a change from
// there would stop the process (SIGTTOU).
bool in_foreground()
{
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Sets the terminal for a key unless it is set so. At the start, and after a
// stop in which the shell put its own settings back, the settings found are
// the ones put back afterwards. True when it set them.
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

// Ctrl+Z: the terminal goes back as it was, and the process stops as it would
// have (unless its process group is orphaned, which no stop signal stops).
// Continued before it stops ("fg" as soon as a parent's job stopped), it does
// not stop after the fact, with nothing left to continue it: the stop waits
// blocked, which a SIGCONT from then on cancels, and is dropped if one came.
void stop()
{
  give_terminal_back();
  continued = 0;
  signal(SIGTSTP, SIG_DFL);
  sigset_t let_in;
  sigemptyset(&let_in);
  sigaddset(&let_in, SIGCONT);
  sigset_t waiting;
  sigprocmask(SIG_UNBLOCK, &let_in, &waiting);
  raise(SIGTSTP);
  if (continued)
    signal(SIGTSTP, SIG_IGN);
  sigaddset(&let_in, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &let_in, nullptr); // stops here
  sigprocmask(SIG_SETMASK, &waiting, nullptr);
  record_signal(SIGTSTP);
}

// Until a key, the end of input or an ending signal. The signals it acts on
// are blocked but while ppoll or the read waits, so that none comes between a
// look at what was recorded and the wait, to lie unnoticed until a key. In the
// background the read itself waits instead: it stops the process (SIGTTIN)
// until "fg", whose SIGCONT ends it. Continued in the foreground after any
// stop, its own or one from outside, the wait takes the terminal again and
// says what it waits for.
void wait_for_key(const sigset_t& open)
{
  char bytes[64];
  for (;;) {
    if (ending_signal != 0)
      break;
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
    if ((!terminal || in_foreground()) && ppoll(&input, 1, nullptr, &open) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // The read lets the signals in too: in the background it is what waits,
    // and in the foreground it may wait as well, when the input ppoll saw was
    // the shell's and the shell took it. Without a terminal one byte, so that
    // the rest is left to whoever reads the input next.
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
  // A terminal that is not this process's controlling terminal is the input
  // of another session's shell (setsid): left to it, as if there were none.
  if (terminal || !on_a_terminal) {
    take_terminal();
    wait_for_key(open);
  }
  give_terminal_back();
  restore_signals();
  // However the wait ended, the streams are written out before a signal
  // that came meanwhile can end the process and lose what they hold.
  if (ending_signal != 0)
    signal(SIGPIPE, SIG_IGN); // the reader may have ended by the same Ctrl+C
  else
    show("\n", 1);
  console_finish();
  if (ending_signal != 0) {
    signal(ending_signal, SIG_DFL);
    raise(ending_signal); // taken when the mask lets it in, as it would have been
  }
  sigprocmask(SIG_SETMASK, &open, nullptr);
}
