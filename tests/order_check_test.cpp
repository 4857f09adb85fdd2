// CUDART_EMU_CHECK=order: a kernel whose result depends on the order of its
// thread positions stops the process with one line naming the allocation and
// the first difference; one that does not runs as without the check.
#include "report_pattern.h"
#include "runtime_state.h"
#include "sanitizer.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every scale of the order: threads in x, y and z, blocks in x and y.
const dim3 launch_grid(2, 2);
const dim3 launch_block(2, 2, 2);
constexpr int n = 32;

// The position's ordinal in the launch order.
int ordinal()
{
  return static_cast<int>(launch_ordinal());
}

// The argument block: the device addresses of n values and of one sum.
struct Arguments {
  float* values;
  float* sum;
};

Arguments arguments(const void* block)
{
  std::uint32_t address[2];
  std::memcpy(address, block, sizeof address);
  return {reinterpret_cast<float*>(cudaEmuDeviceBase + address[0]),
          reinterpret_cast<float*>(cudaEmuDeviceBase + address[1])};
}

void left_neighbour(const void* block)
{
  const Arguments a = arguments(block);
  const int i = ordinal();
  if (i > 0)
    a.values[i] += a.values[i - 1];
}

void float_sum(const void* block)
{
  const Arguments a = arguments(block);
  *a.sum += a.values[ordinal()];
}

void next_element(const void* block)
{
  const Arguments a = arguments(block);
  const int i = ordinal();
  a.values[i] = static_cast<float>(i);
  if (i + 1 < n)
    a.values[i + 1] = -1.0f;
}

void same_value(const void* block)
{
  arguments(block).values[0] = 7.0f;
}

volatile float sink;
void read_only(const void* block)
{
  const Arguments a = arguments(block);
  const int i = ordinal();
  sink = a.values[i] + a.values[(i + 1) % n] + *a.sum;
}

void stub() {}

struct KernelCase {
  const char* name;
  void (*entry)(const void*);
  // The first difference: which allocation, offset and values; none when
  // the kernel does not depend on the order.
  bool caught;
  bool in_sum;
  int element;
  float launched, reversed;
  // The values after a launch that is passed: index, value
  int changed;
  float value;
};

// Values 1e8, 1, 1, ...: in the launch order each 1 is lost to rounding, in
// reversed order the ones add up first.
std::vector<float> initial_values()
{
  std::vector<float> values(n, 1.0f);
  values[0] = 1e8f;
  return values;
}

class OrderCheckTest : public testing::Test {
protected:
  void SetUp() override
  {
    setenv("CUDART_EMU_CHECK", "order", 0); // a test may give its own first, then call SetUp again
    cudart::reset_for_tests(0);
  }
  void TearDown() override
  {
    unsetenv("CUDART_EMU_CHECK");
    unsetenv("CUDART_EMU_FAIL");
    cudart::reset_for_tests(0);
  }
  void allocate()
  {
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&values), n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&sum), sizeof(float)), cudaSuccess);
    const std::vector<float> start = initial_values();
    const float zero = 0.0f;
    ASSERT_EQ(cudaMemcpy(values, start.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(sum, &zero, sizeof zero, cudaMemcpyHostToDevice), cudaSuccess);
  }
  cudaError_t launch(void (*entry)(const void*), const char* name = "kernel")
  {
    module = register_test_kernel(stub, entry, name, module);
    const std::uint32_t address[2] = {device_address(values), device_address(sum)};
    return launch_test_kernel(stub, launch_grid, launch_block, address, sizeof address);
  }
  static std::uint32_t device_address(const void* device)
  {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device));
  }
  void** module = nullptr;
  float* values = nullptr;
  float* sum = nullptr;
};

// The byte offset of the first difference, in the host's byte order.
int first_difference(int element, float launched, float reversed)
{
  unsigned char a[4], b[4];
  std::memcpy(a, &launched, 4);
  std::memcpy(b, &reversed, 4);
  int byte = 0;
  while (a[byte] == b[byte])
    ++byte;
  return element * 4 + byte;
}

// The report as a regular expression matching only it.
std::string report(const char* kernel, int element, std::uint32_t allocation, std::size_t size, float launched,
                   float reversed)
{
  const std::string text = std::string("cudart_emu: thread positions depend on their order in kernel ") + kernel +
                           ": offset " + std::to_string(first_difference(element, launched, reversed)) + " (element " +
                           std::to_string(element) + ") of allocation " + hex(allocation) + " (" +
                           std::to_string(size) + " bytes) is " + hex(std::bit_cast<std::uint32_t>(launched)) +
                           " in launch order, " + hex(std::bit_cast<std::uint32_t>(reversed)) + " in reversed order\n";
  return starting_with(text) + "$";
}

class KernelTest : public OrderCheckTest, public testing::WithParamInterface<KernelCase> {};

TEST_P(KernelTest, ADependenceOnTheOrderIsReportedAndNothingElse)
{
  const KernelCase& c = GetParam();
  allocate();
  if (c.caught) {
    const std::uint32_t allocation = device_address(c.in_sum ? sum : values);
    EXPECT_EXIT(
        launch(c.entry, c.name), testing::ExitedWithCode(70),
        report(c.name, c.element, allocation, c.in_sum ? sizeof(float) : n * sizeof(float), c.launched, c.reversed));
    return;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(launch(c.entry), cudaSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<float> expected = initial_values();
  if (c.changed >= 0)
    expected[static_cast<std::size_t>(c.changed)] = c.value;
  std::vector<float> got(n);
  ASSERT_EQ(cudaMemcpy(got.data(), values, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest,
                         testing::Values(
                             // Launch order: a prefix sum, 1e8 then 1e8 + 1 rounded back; reversed:
                             // each element plus its unchanged neighbour. Element 1 agrees, element 2 not.
                             KernelCase{"left_neighbour", left_neighbour, true, false, 2, 1e8f, 2.0f, -1, 0},
                             KernelCase{"float_sum", float_sum, true, true, 0, 1e8f, 100000032.0f, -1, 0},
                             KernelCase{"next_element", next_element, true, false, 1, 1.0f, -1.0f, -1, 0},
                             KernelCase{"same_value", same_value, false, false, 0, 0, 0, 0, 7.0f},
                             KernelCase{"read_only", read_only, false, false, 0, 0, 0, -1, 0}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Both orders run each position with its own context, written whole before
// the first position whatever was there; the second order is the first one
// backwards.
TEST_F(OrderCheckTest, EachOrderRunsEveryPositionWithItsContext)
{
  struct Visit {
    unsigned values[12];
    int warp_size;
    bool operator==(const Visit&) const = default;
  };
  static std::vector<Visit> visits;
  visits.clear();
  thread_index = block_index = uint3{99, 99, 99};
  block_extent = grid_extent = dim3(99, 99, 99);
  warp_size = 99;
  allocate();
  ASSERT_EQ(launch([](const void*) {
              visits.push_back(
                  Visit{{thread_index.x, thread_index.y, thread_index.z, block_index.x, block_index.y, block_index.z,
                         block_extent.x, block_extent.y, block_extent.z, grid_extent.x, grid_extent.y, grid_extent.z},
                        warp_size});
            }),
            cudaSuccess);
  const dim3 grid = launch_grid;
  const dim3 block = launch_block;
  std::vector<Visit> expected;
  for (unsigned by = 0; by < grid.y; ++by)
    for (unsigned bx = 0; bx < grid.x; ++bx)
      for (unsigned tz = 0; tz < block.z; ++tz)
        for (unsigned ty = 0; ty < block.y; ++ty)
          for (unsigned tx = 0; tx < block.x; ++tx)
            expected.push_back(Visit{{tx, ty, tz, bx, by, 0, block.x, block.y, block.z, grid.x, grid.y, grid.z}, 32});
  expected.insert(expected.end(), expected.rbegin(), expected.rend());
  EXPECT_EQ(visits, expected);
}

// The second order starts from the bytes the launch started from, in every
// allocation: each position sees the initial bytes of both.
TEST_F(OrderCheckTest, TheSecondOrderStartsFromTheLaunchsBytes)
{
  static std::vector<std::pair<float, float>> seen;
  seen.clear();
  allocate();
  ASSERT_EQ(launch([](const void* block) {
              const Arguments a = arguments(block);
              seen.emplace_back(a.values[ordinal()], *a.sum);
              a.values[ordinal()] = -1.0f;
              *a.sum = 2.0f;
            }),
            cudaSuccess);
  const std::vector<float> start = initial_values();
  std::vector<std::pair<float, float>> expected;
  for (int i = 0; i < n; ++i)
    expected.emplace_back(start[static_cast<std::size_t>(i)], i == 0 ? 0.0f : 2.0f);
  for (int i = n - 1; i >= 0; --i)
    expected.emplace_back(start[static_cast<std::size_t>(i)], i == n - 1 ? 0.0f : 2.0f);
  EXPECT_EQ(seen, expected);
}

// An allocation whose size is no multiple of 4 is compared byte by byte.
TEST_F(OrderCheckTest, ADifferenceInAnAllocationOfBytesIsReportedAsAByte)
{
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&values), 5), cudaSuccess);
  const std::string text = "cudart_emu: thread positions depend on their order in kernel last_byte: offset 4 of "
                           "allocation " +
                           hex(device_address(values)) +
                           " (5 bytes) is 0x1f in launch order, 0x00 in "
                           "reversed order\n";
  EXPECT_EXIT(
      launch(
          [](const void* block) { reinterpret_cast<char*>(arguments(block).values)[4] = static_cast<char>(ordinal()); },
          "last_byte"),
      testing::ExitedWithCode(70), starting_with(text) + "$");
}

// A launch that fails or is refused runs nothing and reports only its status.
TEST_F(OrderCheckTest, ARefusedLaunchReportsAsWithoutTheCheck)
{
  setenv("CUDART_EMU_FAIL", "cudaLaunch#3=4", 1); // read at the first call after a reset
  SetUp();
  allocate();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaLaunch(kernel_key(stub)), cudaErrorMissingConfiguration);
  ASSERT_EQ(cudaConfigureCall(launch_grid, launch_block, 0, 0), cudaSuccess);
  EXPECT_EQ(cudaLaunch(kernel_key(stub)), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(launch(next_element), cudaErrorLaunchFailure);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<float> got(n);
  ASSERT_EQ(cudaMemcpy(got.data(), values, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, initial_values());
}

// The device-memory checker still stops a kernel at its first bad access.
TEST_F(OrderCheckTest, TheDeviceCheckerStillStopsABadAccess)
{
#if defined(__s390__) // Linux there reports only the faulting page
  const char* where = "page 0x[0-9a-f]+ \\(the platform reports no finer address\\) is before the start of";
#else
  const char* where = "address 0x[0-9a-f]+ is offset -4, before the start, of";
#endif
  allocate();
  EXPECT_EXIT(
      launch([](const void* block) { arguments(block).values[-1] = 0.0f; }), testing::ExitedWithCode(70),
      std::string("^cudart_emu: device memory fault in kernel kernel, block \\(0, 0, 0\\) thread \\(0, 0, 0\\): ") +
          where + " live allocation ");
}

// Bytes a kernel reaches without a fault: past an allocation's end in its last
// page, and with `end` before its start in its first page. `reach` is the byte
// offset from the allocation the kernels below use.
int reach = 0;

void increment_reach(const void* block)
{
  if (ordinal() == 0)
    ++reinterpret_cast<unsigned char*>(arguments(block).values)[reach];
}

void copy_reach_to_start(const void* block)
{
  auto* bytes = reinterpret_cast<unsigned char*>(arguments(block).values);
  if (ordinal() == 0)
    bytes[0] = bytes[reach];
}

void ordinal_to_reach(const void* block)
{
  reinterpret_cast<unsigned char*>(arguments(block).values)[reach] = static_cast<unsigned char>(ordinal());
}

struct ReachCase {
  const char* name;
  const char* check;
  std::size_t size;
  int reach;
  const char* element; // the report's element, when the size is a multiple of 4
};

class ReachTest : public OrderCheckTest, public testing::WithParamInterface<ReachCase> {
protected:
  void SetUp() override
  {
    setenv("CUDART_EMU_CHECK", GetParam().check, 1);
    OrderCheckTest::SetUp();
    reach = GetParam().reach;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&values), GetParam().size), cudaSuccess);
    sum = values;
  }
};

// With the check on and both orders agreeing, every byte a kernel reaches is
// as the launch order left it, so a later launch reads what it reads without
// the check.
TEST_P(ReachTest, AgreeingOrdersLeaveTheLaunchOrdersBytes)
{
  ASSERT_EQ(launch(increment_reach), cudaSuccess);
  ASSERT_EQ(launch(copy_reach_to_start), cudaSuccess);
  unsigned char first = 0;
  ASSERT_EQ(cudaMemcpy(&first, values, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(first, 1);
}

// A difference there is reported like one inside, at its offset from the
// allocation; by the 4-byte element when the size is a multiple of 4, else
// by the byte.
TEST_P(ReachTest, ADifferenceIsReportedAtItsOffset)
{
  const ReachCase& c = GetParam();
  const unsigned char last = 2 * 2 * 2 * 2 * 2 - 1; // the last position's ordinal
  std::string launched = "0x1f";
  std::string reversed = "0x00";
  if (c.element != nullptr) {
    unsigned char bytes[4] = {};
    bytes[(c.reach % 4 + 4) % 4] = last;
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    launched = hex(word);
    reversed = hex(0);
  }
  const std::string line = "cudart_emu: thread positions depend on their order in kernel kernel: offset " +
                           std::to_string(c.reach) +
                           (c.element != nullptr ? std::string(" (element ") + c.element + ")" : "") +
                           " of allocation " + hex(device_address(values)) + " (" + std::to_string(c.size) +
                           " bytes) is " + launched + " in launch order, " + reversed + " in reversed order\n";
  EXPECT_EXIT(launch(ordinal_to_reach), testing::ExitedWithCode(70), starting_with(line) + "$");
}

INSTANTIATE_TEST_SUITE_P(Edges, ReachTest,
                         testing::Values(ReachCase{"inside_by_byte", "order", 5, 4, nullptr},
                                         ReachCase{"past_the_end", "order", 64, 66, "16"},
                                         ReachCase{"past_the_end_by_byte", "order", 5, 6, nullptr},
                                         ReachCase{"before_the_start", "end,order", 64, -1, "-1"},
                                         ReachCase{"before_the_start_by_byte", "end,order", 6, -3, nullptr}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A launch whose copy does not fit the memory the process may still take is
// refused and runs nothing; its configuration waits for the next launch.
TEST_F(OrderCheckTest, ALaunchWithoutMemoryForItsCopyIsRefused)
{
  if (under_address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves";
#ifdef INTEGRAL_EMULATOR
  GTEST_SKIP() << "the emulator keeps an address-space limit to itself (qemu does not pass RLIMIT_AS on)";
#endif
  static bool ran;
  ran = false;
  const auto refused = [this] {
    constexpr std::size_t large = std::size_t{16} << 20;
    if (cudaMalloc(reinterpret_cast<void**>(&values), large) != cudaSuccess)
      std::exit(1);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1)
      std::exit(1);
    std::fclose(statm);
    limit.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + large / 4;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      std::exit(1);
    const auto entry = [](const void*) { ran = true; };
    if (launch(entry) != cudaErrorMemoryAllocation || cudaGetLastError() != cudaErrorMemoryAllocation || ran)
      std::exit(2);
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_AS, &limit) != 0 || cudaLaunch(kernel_key(stub)) != cudaSuccess || !ran)
      std::exit(3);
    std::exit(0);
  };
  EXPECT_EXIT(refused(), testing::ExitedWithCode(0), "^$");
}

// A kernel's calls into the runtime are refused with one status, recorded as
// every failure is, and change nothing: no allocation, copy, configuration,
// launch or registration, and the launch's own checks stay in force.
TEST_F(OrderCheckTest, RuntimeCallsFromAKernelAreRefusedAndChangeNothing)
{
  static std::vector<cudaError_t> statuses;
  static void* allocated;
  static void** registered;
  static float* device;
  statuses.clear();
  allocate();
  device = values;
  const auto calls = [](const void*) {
    static const float one = 1.0f;
    std::uint32_t address = 0;
    statuses.push_back(cudaMalloc(&allocated, 64));
    statuses.push_back(cudaFree(device));
    statuses.push_back(cudaMemcpy(device, &one, sizeof one, cudaMemcpyHostToDevice));
    statuses.push_back(cudaConfigureCall(dim3(1), dim3(1), 0, 0));
    statuses.push_back(cudaSetupArgument(&address, sizeof address, 0));
    statuses.push_back(cudaLaunch(kernel_key(stub)));
    statuses.push_back(cudaGetLastError());
    registered = __cudaRegisterFatBinary(nullptr);
  };
  testing::internal::CaptureStderr();
  ASSERT_EQ(launch(calls), cudaSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(statuses, std::vector<cudaError_t>(2 * 7 * 2 * 2 * 2 * 2 * 2, cudaErrorNotPermitted));
  EXPECT_EQ(allocated, nullptr);
  EXPECT_EQ(registered, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNotPermitted);
  EXPECT_EQ(cudaLaunch(kernel_key(stub)), cudaErrorMissingConfiguration);
  std::vector<float> got(n);
  ASSERT_EQ(cudaMemcpy(got.data(), values, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, initial_values());
}

} // namespace
