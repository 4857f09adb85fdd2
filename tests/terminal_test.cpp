// The program as a person meets it in a terminal: legible Russian, a wait for
// one key, and the terminal's settings as they were, however the wait ends.
#include "program_command.h"
#include "program_texts.h"
#include "run_program.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// As a UTF-8 terminal shows them.
const std::string shown_notice = "Режим эмуляции\r\n";
const std::string shown_result = "Значение интеграла 3,1415927\r\n";
const std::string shown_prompt = "Для продолжения нажмите любую клавишу . . . ";

// Whether the terminal shows `expected` next, within the deadline.
bool shows(TerminalSession& session, const std::string& expected)
{
  return read_screen_until(session, expected).ends_with(expected);
}

class TerminalTest : public testing::Test {
protected:
  void TearDown() override
  {
    end_session(session);
  }
  // The program started and waiting for a key.
  void start_waiting(const std::vector<std::string>& environment = {"LANG=C"}, const std::string& output_file = "")
  {
    ASSERT_TRUE(start_session(session, environment, true, output_file));
    ASSERT_TRUE(wait_for_key_mode(session));
    ASSERT_EQ(next_event(session, 0), "");
  }
  TerminalSession session;
};

TEST_F(TerminalTest, OneKeyEndsTheWaitWithoutEcho)
{
  start_waiting();
  ASSERT_EQ(read_screen_until(session, shown_prompt), shown_notice + shown_result + shown_prompt);
  type(session, "x");
  EXPECT_EQ(next_event(session), "exit 0");
  EXPECT_EQ(read_screen_until(session, "\r\n"), "\r\n"); // no 'x' shown
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
}

// A held key repeats faster than the gap that ends a key; the wait still ends
// while it repeats.
TEST_F(TerminalTest, HeldKeyEndsTheWaitWhileItStillRepeats)
{
  start_waiting();
  std::string event;
  for (int i = 0; i < 100 && event.empty(); ++i) { // about 3 s of repeats at most
    type(session, "x");
    event = next_event(session, 30);
  }
  EXPECT_EQ(event, "exit 0");
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
}

// Signals a shell passes on ignored or blocked (nohup, a script's background
// job), as the suite itself may have been started.
class SignalsIgnoredHere {
public:
  SignalsIgnoredHere()
  {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int i = 0; i < count; ++i) {
      sigaddset(&blocked, signals[i]);
      sigaction(signals[i], nullptr, &previous[i]);
      signal(signals[i], SIG_IGN);
    }
    sigprocmask(SIG_BLOCK, &blocked, &previous_mask);
  }
  ~SignalsIgnoredHere()
  {
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    for (int i = 0; i < count; ++i)
      sigaction(signals[i], &previous[i], nullptr);
  }

private:
  static constexpr int signals[] = {SIGINT, SIGQUIT, SIGTSTP};
  static constexpr int count = sizeof signals / sizeof signals[0];
  struct sigaction previous[count];
  sigset_t previous_mask;
};

struct EndingCase {
  const char* name;
  int signal_number;
  const char* typed; // the key that sends it; null: sent with kill
};

class EndingSignalTest : public TerminalTest, public testing::WithParamInterface<EndingCase> {};

// The result was computed before the wait: a signal that ends the wait does
// not lose it from a redirected output, and ends the program as it would have.
TEST_P(EndingSignalTest, EndsTheProgramWithTheResultWrittenAndTheSettingsRestored)
{
  const std::string output = testing::TempDir() + "pause_output_" + std::to_string(getpid());
  {
    const SignalsIgnoredHere ignored;
    start_waiting({"LANG=C"}, output);
  }
  if (GetParam().typed != nullptr)
    type(session, GetParam().typed);
  else
    kill(session.job, GetParam().signal_number);
  EXPECT_EQ(next_event(session), "signal " + std::to_string(GetParam().signal_number));
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
  // The prompt as it is written, then the buffered result; no line end.
  EXPECT_EQ(read_file(output), pause_text.substr(0, pause_text.size() - 2) + result_line);
  std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         testing::Values(EndingCase{"ctrl_c", SIGINT, "\x03"}, EndingCase{"term", SIGTERM, nullptr},
                                         EndingCase{"ctrl_backslash", SIGQUIT, "\x1c"},
                                         EndingCase{"hangup", SIGHUP, nullptr}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The everyday "integral > out": the key's line end goes to the file as a
// text-mode stream writes it, ahead of the buffered result.
TEST_F(TerminalTest, KeyWithOutputToAFileEndsThePromptsLineThere)
{
  const std::string output = testing::TempDir() + "pause_output_" + std::to_string(getpid());
  start_waiting({"LANG=C"}, output);
  type(session, "x");
  EXPECT_EQ(next_event(session), "exit 0");
  EXPECT_EQ(read_file(output), pause_text + result_line);
  std::remove(output.c_str());
}

// "integral | cat" and Ctrl+C: the reader may be gone before the program
// writes its result. The program still ends by the Ctrl+C, not by the
// write into the pipe without a reader.
TEST_F(TerminalTest, CtrlCEndsTheProgramWhoseReaderIsGone)
{
  const std::string pipe_path = testing::TempDir() + "pause_pipe_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  ASSERT_TRUE(start_session(session, {"LANG=C"}, true, pipe_path));
  const int reader = open(pipe_path.c_str(), O_RDONLY);
  std::remove(pipe_path.c_str());
  ASSERT_GE(reader, 0);
  const std::string prompt = pause_text.substr(0, pause_text.size() - 2);
  std::string read_so_far(prompt.size(), '\0');
  EXPECT_EQ(read(reader, read_so_far.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));
  EXPECT_EQ(read_so_far, prompt);
  ASSERT_TRUE(wait_for_key_mode(session));
  close(reader);
  type(session, "\x03");
  EXPECT_EQ(next_event(session), "signal " + std::to_string(SIGINT));
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
}

// A terminal window closed while the program waits, its output redirected:
// the end of input ends the wait, and the shell's SIGHUP follows a moment
// later. However the two fall, the result is in the file. The SIGHUP's delay
// follows the runs' outcomes to the moment the wait ends, where the two race.
TEST_F(TerminalTest, HangUpLosesNoRedirectedResult)
{
  const std::string output = testing::TempDir() + "pause_output_" + std::to_string(getpid());
  const std::string hung_up = "signal " + std::to_string(SIGHUP);
  auto delay = std::chrono::microseconds(500);
  for (int run = 0; run < 150 && !HasFailure(); ++run) {
    start_waiting({"LANG=C"}, output);
    close(session.master);
    session.master = -1;
    std::this_thread::sleep_for(delay);
    kill(session.job, SIGHUP);
    const std::string ended = next_event(session);
    ASSERT_TRUE(ended == "exit 0" || ended == hung_up) << ended;
    EXPECT_TRUE(read_file(output).ends_with(result_line)) << "run " << run << ", " << ended;
    // Sooner when the wait had ended before the SIGHUP, later when it had not.
    delay += std::chrono::microseconds(ended == hung_up ? 50 : -50);
    delay = std::max(delay, std::chrono::microseconds(0));
    end_session(session);
  }
  std::remove(output.c_str());
}

TEST_F(TerminalTest, SuspendedProgramGivesTheTerminalBackAndResumesTheWait)
{
  start_waiting();
  read_screen_until(session, shown_prompt);
  type(session, "\x1a"); // Ctrl+Z
  ASSERT_EQ(next_event(session), "stopped");
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));

  kill(session.job, SIGCONT);
  ASSERT_EQ(next_event(session), "continued");
  EXPECT_TRUE(wait_for_key_mode(session));
  EXPECT_EQ(read_screen_until(session, shown_prompt), shown_prompt);

  type(session, "x");
  EXPECT_EQ(next_event(session), "exit 0");
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
}

// A process of another session (setsid): the terminal is another shell's,
// which reads it. The program leaves it alone, settings and input, and its
// pause ends as it does without input.
TEST_F(TerminalTest, ProcessOfAnotherSessionLeavesTheTerminalAlone)
{
  ASSERT_TRUE(start_session(session, {"LANG=C"}, false));
  EXPECT_EQ(next_event(session), "exit 0");
  EXPECT_TRUE(shows(session, shown_prompt + "\r\n"));
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
  type(session, "x\n");
  EXPECT_EQ(unread_input(session), "x\n");
}

// A SIGCONT with no stop before it (kill -CONT, or the one timeout sends
// after SIGTERM) leaves the wait as it is: the prompt is not shown again.
TEST_F(TerminalTest, ContinuedWithoutAStopTheWaitGoesOn)
{
  start_waiting();
  read_screen_until(session, shown_prompt);
  kill(session.job, SIGCONT);
  ASSERT_TRUE(signal_taken(session, SIGCONT));
  ASSERT_TRUE(wait_until_blocked(session));
  type(session, "x");
  EXPECT_EQ(next_event(session), "exit 0");
  EXPECT_EQ(read_screen_until(session, "\r\n"), "\r\n");
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
}

struct KeyCase {
  const char* name;
  const char* locale_variable;
  std::string bytes; // what the terminal sends for the key
};

void PrintTo(const KeyCase& key, std::ostream* out)
{
  *out << key.name;
}

class KeyTest : public TerminalTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, KeyEndsTheWaitAndIsTakenWhole)
{
  start_waiting({GetParam().locale_variable});
  type(session, GetParam().bytes);
  EXPECT_EQ(next_event(session), "exit 0");
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
  EXPECT_EQ(unread_input(session), ""); // nothing for the shell to read
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         testing::Values(KeyCase{"letter", "LANG=C", "x"}, KeyCase{"arrow_up", "LANG=C", "\x1b[A"},
                                         KeyCase{"f1", "LANG=C", "\x1bOP"}, KeyCase{"f5", "LANG=C", "\x1b[15~"},
                                         KeyCase{"cyrillic_utf8", "LANG=ru_RU.UTF-8", "я"},
                                         KeyCase{"cyrillic_koi8r", "LC_CTYPE=ru_RU.KOI8-R", "\xD1"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The program as a job of an interactive bash, stopped, continued and killed
// with the shell's own commands.
class JobControlTest : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(start_bash_session(session, shell_prompt));
    ASSERT_TRUE(shows(session, shell_prompt));
    start_and_suspend(command_line);
  }
  // Types `line`, then Ctrl+Z once the program waits.
  void start_and_suspend(const std::string& line)
  {
    type(session, line + "\n");
    ASSERT_TRUE(wait_for_key_mode(session));
    session.job = foreground_group(session);
    ASSERT_GT(session.job, 0);
    ASSERT_TRUE(shows(session, shown_prompt));
    type(session, "\x1a"); // Ctrl+Z
    ASSERT_TRUE(shows(session, "Stopped"));
    ASSERT_TRUE(shows(session, shell_prompt));
    ASSERT_EQ(process_state(session.job), 'T');
    ASSERT_TRUE(same_settings(terminal_settings(session), session.before));
  }
  void TearDown() override
  {
    end_session(session);
  }
  // The job's state as the shell lists it.
  std::string listed_job()
  {
    type(session, "jobs -l\n");
    read_screen_until(session, "jobs -l\r\n");
    std::string listed = read_screen_until(session, shell_prompt);
    return listed.substr(0, listed.size() - shell_prompt.size());
  }
  // Brought back with "fg", the wait shows what it waits for again, one key
  // ends it with status 0, and the terminal is as it was.
  void brought_back_one_key_ends_it()
  {
    type(session, "fg\n");
    EXPECT_TRUE(shows(session, shown_prompt));
    ASSERT_TRUE(wait_for_key_mode(session));
    type(session, "x");
    ASSERT_TRUE(shows(session, shell_prompt));
    type(session, "echo status=$?\n");
    EXPECT_TRUE(shows(session, "status=0\r\n")) << session.screen;
    EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
  }
  const std::string shell_prompt = "job-shell$ ";
  const std::string command_line = [] {
    std::string line;
    for (char* const* argument = program_command(); *argument != nullptr; ++argument)
      line += std::string(*argument) + " ";
    return line;
  }();
  TerminalSession session;
};

TEST_F(JobControlTest, KillEndsTheStoppedProgram)
{
  type(session, "kill %1\n");
  // Ended and reaped, not stopped again on its way out.
  bool ended = false;
  for (int tries = 0; tries < 1000 && !ended; ++tries) {
    const char state = process_state(session.job);
    ended = state == 0 || state == 'Z';
    if (!ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << listed_job();
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
}

TEST_F(JobControlTest, InTheBackgroundTheProgramWaitsForTheForeground)
{
  type(session, "bg\n");
  // Continued in the background, it leaves the terminal alone and is stopped
  // by its read, as any program reading from the background is.
  std::string listed;
  for (int tries = 0; tries < 100 && listed.find("Stopped (tty input)") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    listed = listed_job();
  }
  EXPECT_NE(listed.find("Stopped (tty input)"), std::string::npos) << listed;
  EXPECT_TRUE(same_settings(terminal_settings(session), session.before));

  brought_back_one_key_ends_it();
}

// Stopped from outside (kill -STOP) in the foreground: the shell puts its
// own settings back, and after "fg" the wait takes the terminal again, says
// what it waits for, and one key ends it.
TEST_F(JobControlTest, StoppedFromOutsideTheWaitTakesTheTerminalAgain)
{
  type(session, "fg\n");
  ASSERT_TRUE(shows(session, shown_prompt));
  ASSERT_TRUE(wait_for_key_mode(session));
  kill(session.job, SIGSTOP);
  ASSERT_TRUE(shows(session, "Stopped"));
  ASSERT_TRUE(shows(session, shell_prompt));
  ASSERT_TRUE(same_settings(terminal_settings(session), session.before));

  brought_back_one_key_ends_it();
}

// Ctrl+Z stops the script as well as the program in it, and the shell may
// have put its settings back before the program gives the terminal back: a
// race, tried a few times.
TEST_F(JobControlTest, SuspendedInAScriptTheWaitTakesTheTerminalAgain)
{
  type(session, "fg\n");
  ASSERT_TRUE(wait_for_key_mode(session));
  type(session, "x");
  ASSERT_TRUE(shows(session, shell_prompt));
  for (int run = 0; run < 4 && !HasFailure(); ++run) {
    start_and_suspend("sh -c '" + command_line + "; true'");
    type(session, "fg\n");
    EXPECT_TRUE(shows(session, shown_prompt)) << "run " << run;
    ASSERT_TRUE(wait_for_key_mode(session));
    type(session, "x");
    ASSERT_TRUE(shows(session, shell_prompt));
    EXPECT_TRUE(same_settings(terminal_settings(session), session.before));
  }
}

struct CharsetCase {
  const char* name;
  const char* locale_variable;
  std::string notice;      // as the terminal receives it
  const char* needs_iconv; // the charset only the C library's converter reaches, if any
};

class TerminalCharsetTest : public testing::TestWithParam<CharsetCase> {};

TEST_P(TerminalCharsetTest, TextIsConvertedToTheCharsetTheEnvironmentNames)
{
  if (const char* charset = GetParam().needs_iconv) {
    const iconv_t converter = iconv_open(charset, "CP1251");
    if (converter == reinterpret_cast<iconv_t>(-1))
      GTEST_SKIP() << "this C library has no converter from Windows-1251 to " << charset
                   << " (installed without its conversion modules)";
    iconv_close(converter);
  }
  TerminalSession session;
  ASSERT_TRUE(start_session(session, {GetParam().locale_variable}));
  EXPECT_EQ(read_screen_until(session, GetParam().notice + "\r\n").substr(0, GetParam().notice.size() + 2),
            GetParam().notice + "\r\n");
  end_session(session);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, TerminalCharsetTest,
    testing::Values(CharsetCase{"posix_means_utf8", "LC_ALL=POSIX", "Режим эмуляции", nullptr},
                    CharsetCase{"utf8_by_name", "LANG=ru_RU.UTF-8", "Режим эмуляции", nullptr},
                    CharsetCase{"koi8r", "LC_CTYPE=ru_RU.KOI8-R",
                                "\xF2\xC5\xD6\xC9\xCD\x20\xDC\xCD\xD5\xCC\xD1\xC3\xC9\xC9", "KOI8-R"},
                    CharsetCase{"cp1251", "LANG=ru_RU.CP1251",
                                "\xD0\xE5\xE6\xE8\xEC\x20\xFD\xEC\xF3\xEB\xFF\xF6\xE8\xE8", nullptr},
                    // The fallbacks: a set without Cyrillic shows a '?' per letter;
                    // ASCII, a set iconv does not know and a name too long to be
                    // one mean UTF-8.
                    CharsetCase{"latin1_question_marks", "LANG=en_US.ISO-8859-1", "????? ????????", "ISO-8859-1"},
                    CharsetCase{"ascii_means_utf8", "LANG=en_US.US-ASCII", "Режим эмуляции", nullptr},
                    CharsetCase{"unknown_means_utf8", "LANG=ru_RU.NO-SUCH-SET", "Режим эмуляции", nullptr},
                    CharsetCase{"overlong_name_means_utf8",
                                "LANG=ru_RU.A-CHARSET-NAME-FAR-LONGER-THAN-ANY-THAT-ICONV-"
                                "COULD-EVER-KNOW-OF",
                                "Режим эмуляции", nullptr}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
