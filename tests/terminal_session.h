// The built program on a pseudo-terminal, run as a job-control shell runs a
// foreground job: in a session of its own, with the terminal as its
// controlling terminal, its process group in the foreground. Either a small
// reporting shell starts it at once, or a real bash takes typed commands.
#ifndef TESTS_TERMINAL_SESSION_H
#define TESTS_TERMINAL_SESSION_H

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

struct TerminalSession {
  int master = -1;   // the user's side: what is typed and what is shown
  int terminal = -1; // the program's side, kept open to read its settings
  int events = -1;   // job-state reports from the reporting shell
  pid_t shell = -1;
  pid_t job = -1;
  termios before{};     // the settings before the program started
  std::string screen;   // everything shown so far
  std::size_t seen = 0; // how much of it the test has read
};

// Starts the program with exactly `environment` under the reporting shell;
// false if it could not be started. Without `controlling`, the terminal is
// only the program's standard streams, as for a process of another session
// (setsid). With `output_file` (a file or a FIFO), standard output is
// redirected to it. The shell survives the terminal's hang-up.
bool start_session(TerminalSession& session, const std::vector<std::string>& environment, bool controlling = true,
                   const std::string& output_file = "");
// Starts an interactive bash (no line editing, no startup files) whose prompt
// is `shell_prompt`; the program is then started by typing its path.
bool start_bash_session(TerminalSession& session, const std::string& shell_prompt);
void type(TerminalSession& session, const std::string& keys);
// What the terminal shows next, up to and including `expected`; all that came
// within the deadline when it does not come.
std::string read_screen_until(TerminalSession& session, const std::string& expected);
// The next job-state report ("stopped", "continued", "exit N", "signal N"),
// or "" when none comes within `milliseconds`.
std::string next_event(TerminalSession& session, int milliseconds = 10000);
termios terminal_settings(const TerminalSession& session);
bool same_settings(const termios& a, const termios& b);
// Waits until the program has the terminal set for a key without echo.
bool wait_for_key_mode(const TerminalSession& session);
// Waits until the program sleeps: once its prompt is shown, nothing but the
// wait for a key puts it to sleep.
bool wait_until_blocked(const TerminalSession& session);
// Waits until a signal sent to the program has been delivered, its handler
// run before the program's next system call.
bool signal_taken(const TerminalSession& session, int signal_number);
// The terminal's foreground process group: the program's while it runs in
// the foreground.
pid_t foreground_group(const TerminalSession& session);
// What was typed and is still unread; reading it changes the settings.
std::string unread_input(TerminalSession& session);
// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' ended), 0 when gone.
char process_state(pid_t pid);
void end_session(TerminalSession& session);

#endif
