// The built program under an address-space limit (ulimit -v), set by a shell
// as a user would: it reserves only what the limit leaves and still computes.
#include "program_texts.h"
#include "run_program.h"
#include "sanitizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class AddressLimitTest : public testing::TestWithParam<const char*> {};

TEST_P(AddressLimitTest, ProgramComputesTheResult)
{
  const bool limited = std::string(GetParam()) != "unlimited";
  if (under_address_sanitizer && limited)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than these limits";
#ifdef INTEGRAL_EMULATOR
  if (limited)
    GTEST_SKIP() << "the emulator's own reservation of the guest's address space needs more than these limits";
#endif
  ProgramOptions options;
  options.output = Output::Pipes;
  options.address_space_limit = GetParam();
  const ProgramRun run = run_program(options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, pause_text + result_line);
  EXPECT_EQ(run.err, notice);
}

// Limits in KiB, as ulimit -v takes them: about 60 MB and 100 MB, and none.
INSTANTIATE_TEST_SUITE_P(Limits, AddressLimitTest, testing::Values("60000", "100000", "unlimited"),
                         [](const auto& test_case) { return std::string(test_case.param); });

} // namespace
