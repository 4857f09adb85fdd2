// The runtime's settings from the environment: CUDART_EMU_FAIL entries and the
// CUDART_EMU_CHECK entries are taken only when well formed, every refused one
// is reported with its reason, and each variable is read once.
#include "runtime_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Shared fixture: after each test both variables are removed and then the runtime is reset, so no
// later test inherits this test's settings. Tests that set a variable must themselves reset after
// setting it, since the runtime takes a value only at a reset.
class SettingsTest : public testing::Test {
protected:
  void TearDown() override
  {
    // The variables go before the reset so the reset never sees the values this test set.
    unsetenv("CUDART_EMU_FAIL");
    unsetenv("CUDART_EMU_CHECK");
    cudart::reset_for_tests(0);
  }
};

// One table row: a CUDART_EMU_FAIL value, the statuses the first two 16-byte cudaMalloc calls must
// return, and the exact text expected on standard error, which is empty when every entry is taken.
struct FailCase {
  const char* name;
  std::string value;
  cudaError_t first, second; // what the first two cudaMalloc calls return
  std::string report;        // what is written to standard error
};

class FailEntryTest : public SettingsTest, public testing::WithParamInterface<FailCase> {};

// Runs one FailCase: set the variable, reset so it is read, then make two allocations. Standard
// error is captured only after the reset, yet the refusal reports must appear in it. So entries
// are reported no earlier than the first call after a reset.
TEST_P(FailEntryTest, TakesWellFormedEntriesAndReportsTheRest)
{
  const FailCase& c = GetParam();
  setenv("CUDART_EMU_FAIL", c.value.c_str(), 1);
  cudart::reset_for_tests(0);
  void* device = nullptr;
  testing::internal::CaptureStderr();
  const cudaError_t first = cudaMalloc(&device, 16);
  const cudaError_t second = cudaMalloc(&device, 16);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(second, c.second);
}

// Builds the one line written for each refused CUDART_EMU_FAIL entry: the entry in quotes, then
// the reason, then a newline.
std::string refused(const std::string& entry, const char* reason)
{
  return "cudart_emu: ignoring CUDART_EMU_FAIL entry \"" + entry + "\": " + reason + "\n";
}

// Sixteen well-formed entries for cudaFree calls 1 to 16, each with its own call number so none is
// refused as given before. Each ends in a comma, so one more appended entry is the seventeenth.
// None names cudaMalloc, so both allocations succeed.
std::string sixteen_entries()
{
  std::string value;
  for (int i = 1; i <= 16; ++i)
    value += "cudaFree#" + std::to_string(i) + "=2,";
  return value;
}

// The table writes statuses by number. 2 maps to memory, 17 to pointer, and 4 to
// cudaErrorLaunchFailure. Any number from 1 to 65535 is passed through as a cudaError_t.
constexpr cudaError_t ok = cudaSuccess;
constexpr cudaError_t memory = cudaErrorMemoryAllocation;
constexpr cudaError_t pointer = cudaErrorInvalidDevicePointer;
// Reasons shared by several rows. A call number must be plain decimal digits, with no sign or
// blank. "#01" is taken as call 1.
const char* const not_digits = "call number is not decimal digits";
const char* const bad_status = "status is not a number from 1 to 65535";

// Entries are split on commas, and empty ones are skipped without a report. A refused entry does
// not stop later ones. The name is checked before the status, so "=+2" is an unknown call. A
// numbered entry wins over a call's every-call entry: in same_call_twice, call 1 gets 2 and call 2
// gets 17, while the duplicate "#2=4" is refused. Long entries are cut to 37 characters plus
// "...": here 11 characters of "cudaMalloc=" and 26 nines.
INSTANTIATE_TEST_SUITE_P(
    Entries, FailEntryTest,
    testing::Values(
        FailCase{"every_call", "cudaMalloc=2", memory, memory, ""},
        FailCase{"second_call", "cudaMalloc#2=17", ok, pointer, ""},
        FailCase{"leading_zero", "cudaMalloc#01=2", memory, ok, ""},
        FailCase{"largest_status", "cudaMalloc=65535", static_cast<cudaError_t>(65535), static_cast<cudaError_t>(65535),
                 ""},
        FailCase{"empty", "", ok, ok, ""},
        FailCase{"empty_entries", ",cudaMalloc#1=2,,cudaMalloc#2=17,", memory, pointer, ""},
        FailCase{"negative_call", "cudaMalloc#-1=2", ok, ok, refused("cudaMalloc#-1=2", not_digits)},
        FailCase{"signed_call", "cudaMalloc#+1=2", ok, ok, refused("cudaMalloc#+1=2", not_digits)},
        FailCase{"blank_in_call", "cudaMalloc# 1=2", ok, ok, refused("cudaMalloc# 1=2", not_digits)},
        FailCase{"no_call_number", "cudaMalloc#=2", ok, ok, refused("cudaMalloc#=2", not_digits)},
        FailCase{"two_call_numbers", "cudaMalloc#1#2=2", ok, ok, refused("cudaMalloc#1#2=2", not_digits)},
        FailCase{"huge_call", "cudaMalloc#99999999999999999999=2", ok, ok,
                 refused("cudaMalloc#99999999999999999999=2", "call number too large")},
        FailCase{"call_zero", "cudaMalloc#0=2", ok, ok, refused("cudaMalloc#0=2", "calls are counted from 1")},
        FailCase{"blank_status", "cudaMalloc= 2", ok, ok, refused("cudaMalloc= 2", bad_status)},
        FailCase{"signed_status", "cudaMalloc=+2", ok, ok, refused("cudaMalloc=+2", bad_status)},
        FailCase{"trailing_blank", "cudaMalloc=2 ", ok, ok, refused("cudaMalloc=2 ", bad_status)},
        FailCase{"status_zero", "cudaMalloc=0", ok, ok, refused("cudaMalloc=0", bad_status)},
        FailCase{"status_too_large", "cudaMalloc=65536", ok, ok, refused("cudaMalloc=65536", bad_status)},
        FailCase{"huge_status", "cudaMalloc=99999999999999999999", ok, ok,
                 refused("cudaMalloc=99999999999999999999", bad_status)},
        FailCase{"no_status", "cudaMalloc=", ok, ok, refused("cudaMalloc=", bad_status)},
        FailCase{"no_call", "=+2", ok, ok, refused("=+2", "unknown call")},
        FailCase{"blank_before_call", " cudaMalloc=2", ok, ok, refused(" cudaMalloc=2", "unknown call")},
        FailCase{"no_equals", "cudaMalloc", ok, ok, refused("cudaMalloc", "expected call=status or call#n=status")},
        FailCase{"refused_then_taken", "cudaMalloc#-1=2,cudaMalloc#2=4", ok, cudaErrorLaunchFailure,
                 refused("cudaMalloc#-1=2", not_digits)},
        FailCase{"long_entry_shortened", "cudaMalloc=" + std::string(60, '9'), ok, ok,
                 refused("cudaMalloc=" + std::string(26, '9') + "...", bad_status)},
        FailCase{"same_call_twice", "cudaMalloc#2=17,cudaMalloc#2=4,cudaMalloc=2", memory, pointer,
                 refused("cudaMalloc#2=4", "the call is given before")},
        FailCase{"every_call_twice", "cudaMalloc=2,cudaMalloc=17", memory, memory,
                 refused("cudaMalloc=17", "the call is given before")},
        FailCase{"seventeenth_entry", sixteen_entries() + "cudaMalloc=2", ok, ok,
                 refused("cudaMalloc=2", "more than 16 entries")}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// One CUDART_EMU_CHECK row: the value, whether the allocation must end against a page boundary
// rather than start on one, and the expected report.
struct CheckCase {
  const char* name;
  const char* value;
  bool at_end;
  std::string report;
};

class PlacementTest : public SettingsTest, public testing::WithParamInterface<CheckCase> {};

// 40000 bytes is 2^6·625, so it is not a multiple of any power-of-two page of 128 bytes or more.
// Starting and ending on a page boundary therefore cannot both hold, and the two checks tell the
// placements apart.
TEST_P(PlacementTest, TakesStartOrEndAndReportsTheRest)
{
  const CheckCase& c = GetParam();
  setenv("CUDART_EMU_CHECK", c.value, 1);
  cudart::reset_for_tests(0);
  void* device = nullptr;
  testing::internal::CaptureStderr();
  const cudaError_t status = cudaMalloc(&device, 40000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
  ASSERT_EQ(status, cudaSuccess);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (c.at_end)
    EXPECT_EQ((address + 40000) % page, 0u) << "ends against the guard page";
  else
    EXPECT_EQ(address % page, 0u) << "starts on its first page";
}

// Thirty two-byte letters: a cut after 37 bytes would split one.
const std::string long_cyrillic = [] {
  // Sixty bytes. The cut at 37 bytes would fall inside the nineteenth letter, so the report keeps
  // 36 bytes, which is 18 whole letters.
  std::string value;
  for (int i = 0; i < 30; ++i)
    value += "я";
  return value;
}();

// The default reason is the one given for a word that is not an entry at all. Matching is exact:
// case and trailing blanks count.
std::string ignored_check(const char* entry, const char* reason = "the entries are start, end and order")
{
  return std::string("cudart_emu: ignoring CUDART_EMU_CHECK entry \"") + entry + "\": " + reason + "\n";
}

// An empty value places at the start. "order" is taken but does not change placement. A second
// placement is refused and the first kept. Each bad word in a list gets its own line, in list
// order, while good ones still apply.
INSTANTIATE_TEST_SUITE_P(Values, PlacementTest,
                         testing::Values(CheckCase{"end", "end", true, ""}, CheckCase{"start", "start", false, ""},
                                         CheckCase{"empty", "", false, ""}, CheckCase{"order", "order", false, ""},
                                         CheckCase{"end_and_order", "end,order", true, ""},
                                         CheckCase{"order_and_end", ",order,,end,", true, ""},
                                         CheckCase{"second_placement", "end,start", true,
                                                   ignored_check("start", "a placement was given before")},
                                         CheckCase{"upper_case", "END", false, ignored_check("END")},
                                         CheckCase{"trailing_blank", "end ", false, ignored_check("end ")},
                                         CheckCase{"other_in_a_list", "yes,end,ORDER", true,
                                                   ignored_check("yes") + ignored_check("ORDER")},
                                         // Shortened before the character the cut would split.
                                         CheckCase{"long_utf8", long_cyrillic.c_str(), false,
                                                   ignored_check((long_cyrillic.substr(0, 36) + "...").c_str())}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A change to either variable after the runtime has read it takes effect only
// from the next reset: calls never look it up again.
TEST_F(SettingsTest, EachVariableIsReadOnce)
{
  // With neither variable set, this reset takes default settings: start placement and no failures.
  cudart::reset_for_tests(0);
  void* first = nullptr;
  ASSERT_EQ(cudaMalloc(&first, 40000), cudaSuccess);
  // Set only after the runtime has already read both variables.
  setenv("CUDART_EMU_CHECK", "end", 1);
  setenv("CUDART_EMU_FAIL", "cudaMalloc=2", 1);
  void* second = nullptr;
  ASSERT_EQ(cudaMalloc(&second, 40000), cudaSuccess);
  // A start-placed block is 256-aligned. An end-placed one would sit at an address of 192 modulo
  // 256, because 40000 mod 256 is 64, so this check tells the two apart.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 256, 0u) << "placed at the start as before";

  // The reset reads CUDART_EMU_FAIL again, so the "every cudaMalloc fails with 2" entry now
  // applies.
  cudart::reset_for_tests(0);
  EXPECT_EQ(cudaMalloc(&second, 40000), cudaErrorMemoryAllocation);
}

} // namespace
