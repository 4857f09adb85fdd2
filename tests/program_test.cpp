// The built program run as a process, its output redirected to files.
#include "program_texts.h"
#include "run_program.h"
#include "sanitizer.h"
#include "test_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// One way of redirecting the program's output, and the texts each stream must then hold, spelled
// as letters that texts() expands.
struct RedirectionCase {
  const char* name;
  Output output;
  const char* out; // which texts, in order: n notice, r result, p pause
  const char* err;
};

// Concatenates one fixture text per letter: 'n' the notice, 'r' the result, any other letter the
// pause; "prn" gives pause_text + result_line + notice, and "" gives an empty string.
std::string texts(const char* order)
{
  std::string bytes;
  for (const char* c = order; *c != '\0'; ++c)
    bytes += *c == 'n' ? notice : *c == 'r' ? result_line : pause_text;
  return bytes;
}

class ProgramRedirectionTest : public testing::TestWithParam<RedirectionCase> {};

// Redirected streams are buffered to the end, standard output first; the
// pause writes straight through, so it comes first.
TEST_P(ProgramRedirectionTest, WritesTheExactBytesInOrder)
{
  ProgramOptions options;
  options.output = GetParam().output;
  // run_program spawns the real program with these redirections and collects both streams once it
  // has exited.
  const ProgramRun run = run_program(options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, texts(GetParam().out));
  EXPECT_EQ(run.err, texts(GetParam().err));
}

// With OneFile both streams share one file, so err is empty and the notice follows the bytes
// written to standard output.
INSTANTIATE_TEST_SUITE_P(Streams, ProgramRedirectionTest,
                         testing::Values(RedirectionCase{"separate_files", Output::SeparateFiles, "pr", "n"},
                                         RedirectionCase{"one_file", Output::OneFile, "prn", ""},
                                         RedirectionCase{"pipes", Output::Pipes, "pr", "n"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ProgramInputTest, PauseReturnsAtEndOfInputOrWithoutInput)
{
  // Empty gives the program /dev/null, so the pause sees end of input at once; Closed leaves
  // descriptor 0 closed. In both cases the pause must return and the run must finish normally.
  for (Input input : {Input::Empty, Input::Closed}) {
    ProgramOptions options;
    options.input = input;
    const ProgramRun run = run_program(options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, pause_text + result_line);
  }
}

TEST(ProgramInputTest, PauseTakesOneByteOfPipedInput)
{
  ProgramOptions options;
  options.input = Input::Pipe;
  // The pipe's write end is closed after these three bytes; run_program reads what is left once
  // the program has exited, so "yz" shows that exactly one byte was taken.
  options.piped_input = "xyz";
  const ProgramRun run = run_program(options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.input_left, "yz");
}

// "Ошибка: запись результата: <the C library's text>"
TEST(ProgramOutputTest, UnwritableResultFailsTheRun)
{
  // /dev/full fails every write with ENOSPC, and a closed descriptor 1 gives EBADF. Standard error
  // still goes to a file, so the failure line can be checked.
  for (const auto& [output, reason] :
       {std::pair{Output::Full, "No space left on device"}, std::pair{Output::Closed, "Bad file descriptor"}}) {
    ProgramOptions options;
    options.output = output;
    const ProgramRun run = run_program(options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, notice + failure_line("step_output", reason));
  }
}

// One call failed on purpose and the failure line it must produce.
struct FailureCase {
  const char* injected;
  const char* step; // the failed step's entry in the texts
  const char* reason;
};

class ProgramFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ProgramFailureTest, ReportsTheStepPrintsNoResultAndExitsOne)
{
  ProgramOptions options;
  // The variable is placed ahead of the inherited environment. Its value names the call to fail,
  // and a "#N" suffix picks that call's Nth occurrence.
  options.environment = {std::string("CUDART_EMU_FAIL=") + GetParam().injected};
  const ProgramRun run = run_program(options);
  EXPECT_EQ(run.exit_status, 1);
  // The failure ends the run before the result line, so only the pause reached standard output.
  EXPECT_EQ(run.out, pause_text) << "the pause, and no result";
  EXPECT_EQ(run.err, notice + failure_line(GetParam().step, GetParam().reason));
}

// "Ошибка: <step> (<call>): <the runtime's error text>"
INSTANTIATE_TEST_SUITE_P(
    InjectedFailures, ProgramFailureTest,
    testing::Values(FailureCase{"cudaMalloc=2", "step_device_allocation", "out of memory"},
                    FailureCase{"cudaMemcpy#1=17", "step_copy_to_device", "invalid device pointer"},
                    FailureCase{"cudaConfigureCall=9", "step_configuration", "invalid configuration argument"},
                    FailureCase{"cudaSetupArgument#1=11", "step_launch", "invalid argument"},
                    FailureCase{"cudaSetupArgument#2=11", "step_launch", "invalid argument"},
                    FailureCase{"cudaLaunch=8", "step_launch", "invalid device function"},
                    FailureCase{"cudaMemcpy#2=4", "step_copy_to_host", "unspecified launch failure"}),
    [](const auto& test_case) { return test_name(test_case.param.injected); });

// The preloaded library makes the result buffer's malloc fail, and the reason printed is the
// fixture's own out_of_memory text rather than the C library's.
TEST(ProgramTest, RefusedHostBufferIsReportedLikeTheOtherSteps)
{
  if (under_address_sanitizer)
    GTEST_SKIP() << "the sanitizer owns malloc";
  ProgramOptions options;
  options.environment = {"LD_PRELOAD=" FAIL_RESULT_MALLOC};
  const ProgramRun run = run_program(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, pause_text);
  EXPECT_EQ(run.err, notice + failure_line("step_host_allocation", program_text("out_of_memory")));
}

TEST(ProgramTest, InjectionOfALaterCallLeavesTheRunWhole)
{
  // The program makes one cudaMalloc; failing a second one changes nothing.
  ProgramOptions options;
  // The "#2" suffix targets a second cudaMalloc, which this program never makes.
  options.environment = {"CUDART_EMU_FAIL=cudaMalloc#2=2"};
  const ProgramRun run = run_program(options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, pause_text + result_line);
}

// calc depends on no order of its positions: under the order check the
// program's bytes are exactly those without it.
TEST(ProgramTest, OrderCheckPassesCalcAndChangesNoByte)
{
  // Both the order check alone and the order check combined with end must leave the exit status
  // and both streams as in a plain run; err holding only the notice means the check reported
  // nothing.
  for (const char* check : {"CUDART_EMU_CHECK=order", "CUDART_EMU_CHECK=end,order"}) {
    ProgramOptions options;
    options.environment = {check};
    const ProgramRun run = run_program(options);
    EXPECT_EQ(run.exit_status, 0) << check;
    EXPECT_EQ(run.out, pause_text + result_line) << check;
    EXPECT_EQ(run.err, notice) << check;
  }
}

} // namespace
