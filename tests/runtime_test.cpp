// The emulated runtime through its public calls, with kernels of the test's own.
#include "allocation_table.h"
#include "runtime_state.h"
#include "sanitizer.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One thread position's view of a launch: its context variables and the first 8 bytes of the
// argument block it was handed.
struct Visit {
  uint3 thread, block;
  dim3 block_extent, grid_extent;
  int warp_size;
  unsigned char arguments[8];
};
// Filled in launch order, and cleared by the fixture before each test.
std::vector<Visit> visits;

// Entry of the "record" kernel. It copies the context globals as they stand during this call and
// the first 8 bytes of the argument block.
void record_entry(const void* block)
{
  Visit visit{thread_index, block_index, block_extent, grid_extent, warp_size, {}};
  std::memcpy(visit.arguments, block, sizeof visit.arguments);
  visits.push_back(visit);
}

// Counts runs of the "bare" kernel, which reads no context variables.
int contextless_calls = 0;
void contextless_entry(const void*)
{
  ++contextless_calls;
}

// The stubs serve only as addresses for kernel_key. never_registered_stub is never registered, so
// it is an unknown kernel key.
void record_stub() {}
void contextless_stub() {}
void never_registered_stub() {}

// Every test starts from a reset runtime with "record" registered in a fresh module and no visits.
class RuntimeTest : public testing::Test {
protected:
  void SetUp() override
  {
    cudart::reset_for_tests(0);
    module = register_test_kernel(record_stub, record_entry, "record");
    visits.clear();
  }
  // A failed allocation is reported but does not stop the test.
  void* allocate(size_t size)
  {
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, size), cudaSuccess);
    return device;
  }
  // The fixture's module. Tests unregister it or register into it again.
  void** module = nullptr;
};

// Every position of the launch visited once, x fastest, then the block's y and
// z, then the grid's x and y, each with the launch's extents.
void expect_every_position_in_order(dim3 grid, dim3 block)
{
  // grid.z is left out of the count, and the block's z index is expected to be 0; the
  // configuration rules refuse any grid z but 1. The product starts from size_t so it cannot
  // overflow as unsigned.
  ASSERT_EQ(visits.size(), std::size_t{grid.x} * grid.y * block.x * block.y * block.z);
  std::size_t i = 0;
  // For grid (3,2,1) and block (4,2,2): visit 8 is thread (0,0,1), visit 16 is block (1,0), and
  // visit 48 is block (0,1), out of 96 in all.
  for (unsigned by = 0; by < grid.y; ++by)
    for (unsigned bx = 0; bx < grid.x; ++bx)
      for (unsigned tz = 0; tz < block.z; ++tz)
        for (unsigned ty = 0; ty < block.y; ++ty)
          for (unsigned tx = 0; tx < block.x; ++tx) {
            const Visit& v = visits[i++];
            EXPECT_EQ(std::tie(v.thread.x, v.thread.y, v.thread.z), std::tie(tx, ty, tz)) << "visit " << i - 1;
            EXPECT_EQ(std::tie(v.block.x, v.block.y, v.block.z), std::make_tuple(bx, by, 0u)) << "visit " << i - 1;
            EXPECT_EQ(std::tie(v.block_extent.x, v.block_extent.y, v.block_extent.z),
                      std::tie(block.x, block.y, block.z));
            EXPECT_EQ(std::tie(v.grid_extent.x, v.grid_extent.y, v.grid_extent.z), std::tie(grid.x, grid.y, grid.z));
            EXPECT_EQ(v.warp_size, 32);
          }
}

// Device code only reads its context, and a launch writes a value only when it
// changes, so what host code or an earlier launch left there must not count.
TEST_F(RuntimeTest, LaunchRunsEveryThreadPositionOnceInOrderWithItsContext)
{
  // Poison every context value so that only values the launch writes can pass.
  thread_index = block_index = uint3{99, 99, 99};
  block_extent = grid_extent = dim3(99, 99, 99);
  warp_size = 99;
  ASSERT_EQ(cudaConfigureCall(dim3(3, 2, 1), dim3(4, 2, 2), 0, 0), cudaSuccess);
  ASSERT_EQ(cudaLaunch(kernel_key(record_stub)), cudaSuccess);
  expect_every_position_in_order(dim3(3, 2, 1), dim3(4, 2, 2));
}

TEST_F(RuntimeTest, KernelWithoutContextVariablesStillRunsEveryPosition)
{
  // Registered straight through __cudaRegisterFunction, under the name "bare", rather than through
  // register_test_kernel.
  __cudaRegisterFunction(module, kernel_key(contextless_stub), reinterpret_cast<char*>(&contextless_entry), "bare", -1,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
  contextless_calls = 0;
  ASSERT_EQ(cudaConfigureCall(dim3(5, 3), dim3(2, 2, 2), 0, 0), cudaSuccess);
  ASSERT_EQ(cudaLaunch(kernel_key(contextless_stub)), cudaSuccess);
  // 5·3 blocks of 2·2·2 threads gives 120 runs.
  EXPECT_EQ(contextless_calls, 5 * 3 * 2 * 2 * 2);
}

TEST_F(RuntimeTest, LaunchHandsThePlacedArgumentsToEveryPosition)
{
  const std::uint32_t first = 0xA1B2C3D4u;
  const std::int32_t second = -2;
  // Offset 4 is set up before offset 0. The block is laid out by offset, not by call order.
  ASSERT_EQ(cudaConfigureCall(dim3(2), dim3(2), 0, 0), cudaSuccess);
  ASSERT_EQ(cudaSetupArgument(&second, 4, 4), cudaSuccess);
  ASSERT_EQ(cudaSetupArgument(&first, 4, 0), cudaSuccess);
  ASSERT_EQ(cudaLaunch(kernel_key(record_stub)), cudaSuccess);
  // Each placement's bytes as given, in the host's byte order.
  unsigned char expected[8];
  std::memcpy(expected, &first, 4);
  std::memcpy(expected + 4, &second, 4);
  // A 2×2 launch gives four positions, and each sees the same bytes.
  ASSERT_EQ(visits.size(), 4u);
  for (const Visit& v : visits)
    EXPECT_EQ(std::memcmp(v.arguments, expected, 8), 0);
}

TEST_F(RuntimeTest, LaunchConsumesItsConfigurationAndArguments)
{
  const std::uint32_t value = 7;
  ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, 0), cudaSuccess);
  ASSERT_EQ(cudaSetupArgument(&value, 4, 0), cudaSuccess);
  ASSERT_EQ(cudaLaunch(kernel_key(record_stub)), cudaSuccess);
  // The launch used up the configuration, so another launch or another argument needs a new
  // cudaConfigureCall.
  EXPECT_EQ(cudaLaunch(kernel_key(record_stub)), cudaErrorMissingConfiguration);
  EXPECT_EQ(cudaSetupArgument(&value, 4, 0), cudaErrorMissingConfiguration);

  ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, 0), cudaSuccess);
  ASSERT_EQ(cudaLaunch(kernel_key(record_stub)), cudaSuccess);
  ASSERT_EQ(visits.size(), 2u);
  // The 7 placed for the first launch is gone.
  EXPECT_EQ(visits[1].arguments[0], 0); // a new configuration starts with a clear block
}

TEST_F(RuntimeTest, RejectedLaunchLeavesTheConfigurationForTheNextOne)
{
  ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(2), 0, 0), cudaSuccess);
  // Neither refusal uses up the configuration, so the third launch runs with block 2 and makes two
  // visits.
  EXPECT_EQ(cudaLaunch(kernel_key(never_registered_stub)), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaLaunch(nullptr), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaLaunch(kernel_key(record_stub)), cudaSuccess);
  EXPECT_EQ(visits.size(), 2u);
}

TEST_F(RuntimeTest, UnregisteredModuleTakesItsKernelsAlong)
{
  // Removes the module and, with it, every kernel registered in it, including "record".
  __cudaUnregisterFatBinary(module);
  ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, 0), cudaSuccess);
  EXPECT_EQ(cudaLaunch(kernel_key(record_stub)), cudaErrorInvalidDeviceFunction);
}

// The tables hold 64 modules and 256 kernels: a registration past them is
// refused, what was registered keeps working, and unregistering a module
// makes room again.
TEST_F(RuntimeTest, FullRegistrationTablesRefuseMoreUntilAModuleIsUnregistered)
{
  // The count starts at 1 for the fixture's module. The assertion inside the loop stops a table
  // that never fills instead of looping on.
  std::vector<void**> modules{module};
  while (void** more = __cudaRegisterFatBinary(nullptr)) {
    modules.push_back(more);
    ASSERT_LE(modules.size(), 64u);
  }
  ASSERT_EQ(modules.size(), 64u);

  // Keys are compared by address: 255 kernels fill the table beside record.
  static char keys[256];
  // 256 registrations, but only 255 fit beside "record". keys[255] is dropped with no status,
  // since __cudaRegisterFunction returns none.
  for (char& key : keys)
    __cudaRegisterFunction(modules[1], &key, reinterpret_cast<char*>(&contextless_entry), "bare", -1, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
  // Each launch uses up its configuration, so the helper configures every time.
  auto launch = [](const char* key) {
    EXPECT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, 0), cudaSuccess);
    return cudaLaunch(key);
  };
  contextless_calls = 0;
  EXPECT_EQ(launch(&keys[254]), cudaSuccess);
  EXPECT_EQ(contextless_calls, 1);
  EXPECT_EQ(launch(&keys[255]), cudaErrorInvalidDeviceFunction);
  // Registering a kernel again replaces it and takes no room.
  register_test_kernel(record_stub, record_entry, "record", module);
  EXPECT_EQ(launch(kernel_key(record_stub)), cudaSuccess);
  EXPECT_EQ(visits.size(), 1u);

  // Frees a module slot and all 255 kernel slots registered under it.
  __cudaUnregisterFatBinary(modules[1]);
  void** again = __cudaRegisterFatBinary(nullptr);
  ASSERT_NE(again, nullptr);
  __cudaRegisterFunction(again, &keys[255], reinterpret_cast<char*>(&contextless_entry), "bare", -1, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
  EXPECT_EQ(launch(&keys[255]), cudaSuccess);
  EXPECT_EQ(launch(&keys[0]), cudaErrorInvalidDeviceFunction); // gone with its module
  EXPECT_EQ(launch(kernel_key(record_stub)), cudaSuccess);
  // One run from keys[254] and one from keys[255].
  EXPECT_EQ(contextless_calls, 2);
}

// A launch configuration and the status it must get. The stream is 0 unless a row gives one.
struct ConfigurationCase {
  dim3 grid;
  dim3 block;
  size_t shared_memory;
  cudaError_t expected;
  cudaStream_t stream = 0;
};

class ConfigurationTest : public testing::TestWithParam<ConfigurationCase> {
protected:
  void SetUp() override
  {
    cudart::reset_for_tests(0);
  }
};

// A failed configuration is also stored as the last error, and reading the last error clears it.
TEST_P(ConfigurationTest, FollowsTheDeviceProfile)
{
  const ConfigurationCase& c = GetParam();
  EXPECT_EQ(cudaConfigureCall(c.grid, c.block, c.shared_memory, c.stream), c.expected);
  EXPECT_EQ(cudaGetLastError(), c.expected);  // failures are recorded, success leaves none
  EXPECT_EQ(cudaGetLastError(), cudaSuccess); // and reading clears them
}

// Rules shown: a block may be at most 512 in x and y and 64 in z, with at most 512 threads in all.
// So 8·1·64 passes and 32·16·2 = 1024 does not. No extent may be 0. Grid x and y may be at most
// 65535, and grid z must be 1. Shared memory may be at most 16384. A nonzero stream is an invalid
// value, not a bad configuration.
INSTANTIATE_TEST_SUITE_P(Profile, ConfigurationTest,
                         testing::Values(ConfigurationCase{dim3(2500), dim3(4), 0, cudaSuccess},
                                         ConfigurationCase{dim3(65535, 65535), dim3(512), 16384, cudaSuccess},
                                         ConfigurationCase{dim3(1), dim3(1, 512), 0, cudaSuccess},
                                         ConfigurationCase{dim3(1), dim3(8, 1, 64), 0, cudaSuccess},
                                         ConfigurationCase{dim3(1), dim3(513), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1), dim3(1, 513), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1), dim3(32, 16, 2), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(0), dim3(1), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(65536), dim3(1), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1, 1, 2), dim3(1), 0, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1), dim3(1), 16385, cudaErrorInvalidConfiguration},
                                         ConfigurationCase{dim3(1), dim3(1), 0, cudaErrorInvalidValue, 1}),
                         [](const auto& test_case) {
                           // Unset dim3 extents are 1, so for example
                           // grid_2500_1_1_block_4_1_1_shared_0.
                           const ConfigurationCase& c = test_case.param;
                           return "grid_" + std::to_string(c.grid.x) + "_" + std::to_string(c.grid.y) + "_" +
                                  std::to_string(c.grid.z) + "_block_" + std::to_string(c.block.x) + "_" +
                                  std::to_string(c.block.y) + "_" + std::to_string(c.block.z) + "_shared_" +
                                  std::to_string(c.shared_memory) + (c.stream != 0 ? "_stream_1" : "");
                         });

// Checked for a multi-page block and a 1-byte one alike.
TEST_F(RuntimeTest, DeviceAddressesAreNonZeroAlignedAndThirtyTwoBit)
{
  void* first = allocate(40000);
  void* second = allocate(1);
  for (void* device : {first, second}) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(address % 256, 0u);
    EXPECT_LE(address, 0xFFFFFFFFu);
  }
  EXPECT_NE(first, second);
}

TEST_F(RuntimeTest, CopiesRoundTripThroughTheDevice)
{
  float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float back[4] = {};
  char* a = static_cast<char*>(allocate(sizeof values));
  char* b = static_cast<char*>(allocate(sizeof values));
  ASSERT_EQ(cudaMemcpy(a, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  // Copies 12 bytes of device a, the values 1, 2 and 3, into b from byte 4 on. So back[1] is 1 and
  // back[3] is 3. back[0] comes from bytes of b never written and is not checked.
  ASSERT_EQ(cudaMemcpy(b + 4, a, 12, cudaMemcpyDeviceToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back, b, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[1], 1.0f);
  EXPECT_EQ(back[3], 3.0f);
  ASSERT_EQ(cudaMemcpy(back, values, sizeof back, cudaMemcpyHostToHost), cudaSuccess);
  EXPECT_EQ(back[0], 1.0f);
}

TEST_F(RuntimeTest, FreeAcceptsOnlyLiveAllocationsAndNull)
{
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 100), cudaSuccess);
  // Only the address cudaMalloc returned frees. A pointer inside the block does not, and neither
  // does one already freed.
  EXPECT_EQ(cudaFree(static_cast<char*>(device) + 4), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFree(device), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaMalloc(nullptr, 4), cudaErrorInvalidValue);
}

// Far past the device's memory, at any width of size_t: halfway to the top,
// and sizes that wrap around when rounded up to whole pages.
TEST_F(RuntimeTest, RequestsBeyondTheDeviceMemoryAreRefused)
{
  // Each refusal is also stored as the last error.
  std::vector<size_t> sizes = {SIZE_MAX / 2 + 1, SIZE_MAX - 4095, SIZE_MAX - 1, SIZE_MAX};
  // Where size_t is wider than a device address: a size whose low 32 bits alone would fit.
  if (sizeof(size_t) > 4)
    sizes.push_back(static_cast<size_t>((std::uint64_t{1} << 32) + 256));
  for (size_t size : sizes) {
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, size), cudaErrorMemoryAllocation) << size;
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation) << size;
  }
}

TEST_F(RuntimeTest, ExhaustedDeviceMemoryRecoversWhenFreed)
{
  void* device = nullptr;
  std::vector<void*> blocks;
  // Takes 16 MiB blocks until the first refusal. The bounds expect room for 8 to 63 of them, so
  // between 128 MiB and under 1 GiB.
  while (cudaMalloc(&device, size_t{16} << 20) == cudaSuccess)
    blocks.push_back(device);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_GE(blocks.size(), 8u);
  EXPECT_LT(blocks.size(), 64u);
  for (void* block : blocks)
    ASSERT_EQ(cudaFree(block), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&device, size_t{16} << 20), cudaSuccess);
}

std::size_t page_size()
{
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Device memory is reachable only where a live allocation's pages are: the
// page before one and the pages of a freed one fault.
using RuntimeDeathTest = RuntimeTest;

TEST_F(RuntimeDeathTest, OnlyLiveAllocationsAreHostAccessible)
{
  char* live = static_cast<char*>(allocate(40000));
  char* freed = static_cast<char*>(allocate(page_size()));
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  // Device addresses are offsets from cudaEmuDeviceBase. A negative offset reaches the page before
  // a block, so the sum is signed.
  auto host = [](char* device, std::int64_t offset) {
    const std::int64_t address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(device)) + offset;
    return static_cast<volatile char*>(cudaEmuDeviceBase + address);
  };
  *host(live, 0) = 1;
  *host(live, 39999) = 1;
  // live starts on a page boundary, so the byte before it lies on the page before.
  EXPECT_DEATH(*host(live, -1) = 1, "");
  EXPECT_DEATH(*host(freed, 0) = 1, "");
  EXPECT_DEATH(*host(freed, static_cast<std::int64_t>(page_size()) - 1) = 1, "");
}

// A reservation smaller than the device's memory, as an address-space limit
// leaves: what does not fit it is refused, and freeing makes room again.
TEST_F(RuntimeTest, ForcedSmallReservationRefusesWhatDoesNotFitAndRecoversWhenFreed)
{
  const std::size_t page = page_size();
  // Fourteen usable pages between the two edges.
  cudart::reset_for_tests(2 * cudart::region_edge + 14 * page);
  void* device = nullptr;
  // The region's edges are never handed out and each allocation has a guard page after it.
  EXPECT_EQ(cudaMalloc(&device, 15 * page), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  void* eight = nullptr;
  void* four = nullptr;
  // 8 pages plus a guard is 9. 4·page−1 bytes round up to 4 pages plus a guard, which is 5.
  // Together they fill all 14.
  ASSERT_EQ(cudaMalloc(&eight, 8 * page), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&four, 4 * page - 1), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&device, 1), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&device, 9 * page), cudaErrorMemoryAllocation);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(four) - reinterpret_cast<std::uintptr_t>(eight), 14 * page);

  // Freeing eight returns its 9 pages, so 8 pages plus a guard fit again.
  ASSERT_EQ(cudaFree(eight), cudaSuccess);
  void* again = nullptr;
  ASSERT_EQ(cudaMalloc(&again, 8 * page), cudaSuccess);
  const char bytes[4] = {1, 2, 3, 4};
  char back[4] = {};
  // The last 4 bytes of the reused block are still mapped and keep what was written.
  ASSERT_EQ(cudaMemcpy(static_cast<char*>(again) + 8 * page - 4, bytes, 4, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back, static_cast<char*>(again) + 8 * page - 4, 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
}

// The process's address space now, from the kernel's count of its pages.
std::size_t address_space_in_use()
{
  // The first field of statm is the process's total size in pages.
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1)
    std::abort();
  std::fclose(statm);
  return pages * page_size();
}

// Under an address-space limit the region shrinks to what the process may
// still map, leaves the host room of its own, and refuses what it cannot hold.
void allocate_under_a_limit()
{
  // A soft limit 64 MiB above current use. It is set in the child EXPECT_EXIT runs, so the test
  // process keeps its own limit.
  const rlimit limit{address_space_in_use() + (std::size_t{64} << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0)
    std::abort();
  void* device = nullptr;
  if (cudaMalloc(&device, std::size_t{1} << 20) != cudaSuccess) {
    std::fputs("a small allocation was refused\n", stderr);
    std::exit(1);
  }
  void* large = nullptr;
  // 100 MiB is past the 64 MiB the limit leaves, so it must be refused rather than crash.
  if (cudaMalloc(&large, std::size_t{100} << 20) != cudaErrorMemoryAllocation) {
    std::fputs("an allocation past the limit was not refused\n", stderr);
    std::exit(1);
  }
  void* host = std::malloc(std::size_t{16} << 20);
  if (host == nullptr) {
    std::fputs("the reservation left the host no room\n", stderr);
    std::exit(1);
  }
  std::free(host);
  std::exit(0);
}

TEST_F(RuntimeDeathTest, ReservationFitsAnAddressSpaceLimit)
{
  if (under_address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves";
#ifdef INTEGRAL_EMULATOR
  GTEST_SKIP() << "the emulator keeps an address-space limit to itself (qemu does not pass RLIMIT_AS on); "
                  "the 32-bit address-space test covers a reservation that must shrink";
#endif
  // Exit code 0 with nothing on standard error. Each failing step writes a line and exits with 1.
  EXPECT_EXIT(allocate_under_a_limit(), testing::ExitedWithCode(0), "^$");
}

// Each status the runtime returns has a text of its own, so a report names
// what failed; any other value is unknown. (The program's failure tests check
// the wording of the texts it shows.)
TEST(RuntimeErrorTextTest, EachStatusHasItsOwnTextAndOtherValuesAreUnknown)
{
  // Ten statuses. Each needs a non-null text that is not "unknown error" and that no other status
  // shares.
  const cudaError_t statuses[] = {cudaSuccess,
                                  cudaErrorMissingConfiguration,
                                  cudaErrorMemoryAllocation,
                                  cudaErrorLaunchFailure,
                                  cudaErrorInvalidDeviceFunction,
                                  cudaErrorInvalidConfiguration,
                                  cudaErrorInvalidValue,
                                  cudaErrorInvalidDevicePointer,
                                  cudaErrorInvalidMemcpyDirection,
                                  cudaErrorNotPermitted};
  std::set<std::string> texts;
  for (cudaError_t status : statuses) {
    const char* text = cudaGetErrorString(status);
    ASSERT_NE(text, nullptr) << "status " << status;
    EXPECT_STRNE(text, "unknown error") << "status " << status;
    EXPECT_TRUE(texts.insert(text).second) << "status " << status << " shares its text: " << text;
  }
  // Values outside the list, including a negative one, all give "unknown error".
  for (int other : {3, 10, 999, -1})
    EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(other)), "unknown error") << "value " << other;
}

} // namespace
