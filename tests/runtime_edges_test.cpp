// The emulated runtime at the edges of its device profile: the largest launches
// it accepts run every position, and each limit is exact to the byte.
#include "runtime_state.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One counter per launch position, indexed by launch_ordinal(); a position beyond the vector's
// size is not counted.
std::vector<unsigned char> visited;
// The argument block as the entry last saw it; 256 bytes, the size the argument tests accept as a
// whole block.
unsigned char argument_copy[256];

// The entry registered for count_stub. The runtime calls it with the argument block; it counts the
// current position and copies the whole block.
void count_entry(const void* block)
{
  const std::uint64_t position = launch_ordinal();
  if (position < visited.size())
    ++visited[static_cast<std::size_t>(position)];
  std::memcpy(argument_copy, block, sizeof argument_copy);
}

// An empty stub; its address, through kernel_key, names the count kernel to cudaLaunch.
void count_stub() {}

class RuntimeEdgeTest : public testing::Test {
protected:
  void SetUp() override
  {
    // Every test starts from a reset runtime with the count kernel registered.
    cudart::reset_for_tests(0);
    register_test_kernel(count_stub, count_entry, "count");
  }
};

struct LaunchCase {
  const char* name;
  dim3 grid, block;
};

class LargestLaunchTest : public RuntimeEdgeTest, public testing::WithParamInterface<LaunchCase> {};

TEST_P(LargestLaunchTest, RunsEveryPositionExactlyOnce)
{
  const LaunchCase& c = GetParam();
  // grid.z is left out because every case leaves it at 1. std::size_t comes first so the product
  // cannot overflow unsigned; grid_and_block gives 255·255·8·8·8 = 33,292,800.
  const std::size_t positions = std::size_t{c.grid.x} * c.grid.y * c.block.x * c.block.y * c.block.z;
  visited.assign(positions, 0);
  // Requests 16384 bytes of shared memory and passes 0 as the stream.
  ASSERT_EQ(cudaConfigureCall(c.grid, c.block, 16384, 0), cudaSuccess);
  ASSERT_EQ(cudaLaunch(kernel_key(count_stub)), cudaSuccess);
  // Counting entries equal to 1 catches both a missed position (0) and a repeated one (2 or more).
  std::size_t once = 0;
  for (unsigned char v : visited)
    once += v == 1;
  EXPECT_EQ(once, positions);
}

// Each case puts one dimension, or a grid and block product, at the profile's limit.
INSTANTIATE_TEST_SUITE_P(Profile, LargestLaunchTest,
                         testing::Values(LaunchCase{"block_x", dim3(1), dim3(512)},
                                         LaunchCase{"block_y", dim3(1), dim3(1, 512)},
                                         LaunchCase{"block_z", dim3(1), dim3(8, 1, 64)},
                                         LaunchCase{"grid_x", dim3(65535), dim3(1)},
                                         LaunchCase{"grid_y", dim3(1, 65535), dim3(1)},
                                         LaunchCase{"grid_and_block", dim3(255, 255), dim3(8, 8, 8)}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

struct ArgumentCase {
  const char* name;
  std::size_t size, offset;
  cudaError_t expected;
  // When set, a null pointer is passed as the source instead of bytes.
  bool from_null = false;
};

class ArgumentBlockTest : public RuntimeEdgeTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentBlockTest, HoldsExactlyItsSize)
{
  const ArgumentCase& c = GetParam();
  // One byte longer than size, so even a size one past the block has a readable source; the
  // varying pattern shows a shifted placement.
  std::vector<unsigned char> bytes(c.size + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, 0), cudaSuccess);
  EXPECT_EQ(cudaSetupArgument(c.from_null ? nullptr : bytes.data(), c.size, c.offset), c.expected);
  // The last error must carry the same code, cudaSuccess included.
  EXPECT_EQ(cudaGetLastError(), c.expected);
  // The 0xEE fill would show any byte the entry did not overwrite, and the check expects 0 outside
  // the placement: the launch hands over a full 256-byte block, zero where nothing was placed.
  std::memset(argument_copy, 0xEE, sizeof argument_copy);
  visited.assign(1, 0);
  ASSERT_EQ(cudaLaunch(kernel_key(count_stub)), cudaSuccess);
  // A placement lands whole; a refused one leaves the block clear.
  for (std::size_t i = 0; i < sizeof argument_copy; ++i) {
    const bool placed = c.expected == cudaSuccess && i >= c.offset && i < c.offset + c.size;
    ASSERT_EQ(argument_copy[i], placed ? bytes[i - c.offset] : 0) << "byte " << i;
  }
}

// A placement is accepted only when offset + size ≤ 256: 1 byte at 255 ends at 256 and fits, 2
// bytes end at 257 and do not. offset_wraps (SIZE_MAX + 2 wraps to 1) and size_wraps must be
// refused despite the wrap, and a null source is refused unless the size is 0.
INSTANTIATE_TEST_SUITE_P(Edges, ArgumentBlockTest,
                         testing::Values(ArgumentCase{"whole_block", 256, 0, cudaSuccess},
                                         ArgumentCase{"one_byte_over", 257, 0, cudaErrorInvalidValue},
                                         ArgumentCase{"last_byte", 1, 255, cudaSuccess},
                                         ArgumentCase{"last_byte_plus_one", 2, 255, cudaErrorInvalidValue},
                                         ArgumentCase{"empty_at_end", 0, 256, cudaSuccess},
                                         ArgumentCase{"empty_past_end", 0, 257, cudaErrorInvalidValue},
                                         ArgumentCase{"offset_wraps", 2, SIZE_MAX, cudaErrorInvalidValue},
                                         ArgumentCase{"size_wraps", SIZE_MAX, 1, cudaErrorInvalidValue},
                                         ArgumentCase{"from_null", 4, 0, cudaErrorInvalidValue, true},
                                         ArgumentCase{"empty_from_null", 0, 0, cudaSuccess, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Copies are checked against the allocation they touch, to the byte, in each
// direction and for sizes that fill their last page or leave part of it.
struct CopyCase {
  const char* name;
  cudaMemcpyKind kind;
  // count may be one of the sentinels whole or whole_plus_one, which the test resolves against the
  // allocation's size.
  std::size_t offset, count; // on the device side, from the allocation's start
  cudaError_t expected;
};

class CopyEdgeTest : public RuntimeEdgeTest,
                     public testing::WithParamInterface<std::tuple<CopyCase, std::size_t, const char*>> {};

TEST_P(CopyEdgeTest, EndsAtTheAllocationsEnd)
{
  // The parameters are the copy case, the size of both allocations, and the placement passed to
  // the runtime.
  const auto& [c, size, placement] = GetParam();
  setenv("CUDART_EMU_CHECK", placement, 1);
  cudart::reset_for_tests(0); // the runtime reads the placement once
  char* device = nullptr;
  char* other = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), size), cudaSuccess);
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&other), size), cudaSuccess);
  // Unset once the allocations exist, so later tests see no placement.
  unsetenv("CUDART_EMU_CHECK");

  // back has one byte more than size and starts zeroed, so a refused copy must leave it untouched.
  std::vector<unsigned char> pattern(size), back(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i)
    pattern[i] = static_cast<unsigned char>(i % 251 + 1);
  ASSERT_EQ(cudaMemcpy(device, pattern.data(), size, cudaMemcpyHostToDevice), cudaSuccess);

  // whole becomes size − offset (size 4096, offset 4095 gives 1 byte); whole_plus_one is one more
  // (offset 1 gives 4096 bytes, reaching one byte past the end).
  const std::size_t count = c.count == SIZE_MAX       ? size - c.offset
                            : c.count == SIZE_MAX - 1 ? size - c.offset + 1
                                                      : c.count;
  cudaError_t status = cudaSuccess;
  switch (c.kind) {
  case cudaMemcpyHostToDevice:
    status = cudaMemcpy(other + c.offset, pattern.data(), count, c.kind);
    break;
  case cudaMemcpyDeviceToHost:
    status = cudaMemcpy(back.data(), device + c.offset, count, c.kind);
    break;
  default:
    // The device-to-device case copies between the same offsets of two allocations of equal size.
    status = cudaMemcpy(other + c.offset, device + c.offset, count, c.kind);
    break;
  }
  EXPECT_EQ(status, c.expected);
  EXPECT_EQ(cudaGetLastError(), c.expected);

  // What landed is exactly what was asked for; the device side reads it
  // through a device address inside the allocation, as a kernel would.
  if (c.kind == cudaMemcpyDeviceToHost) {
    for (std::size_t i = 0; i < count && i < back.size(); ++i)
      ASSERT_EQ(back[i], c.expected == cudaSuccess ? pattern[c.offset + i] : 0) << "byte " << i;
  } else if (count > 0 && c.expected == cudaSuccess) {
    // The device pointer's low 32 bits, added to cudaEmuDeviceBase, give the host location behind
    // that device address, where the copy's last byte is read.
    const std::uint32_t address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(other));
    const unsigned char* last =
        reinterpret_cast<const unsigned char*>(cudaEmuDeviceBase + address + c.offset + count - 1);
    // A host-to-device copy takes pattern from its start; a device-to-device copy takes it from
    // device + offset.
    const std::size_t source = c.kind == cudaMemcpyHostToDevice ? count - 1 : c.offset + count - 1;
    EXPECT_EQ(*last, pattern[source]);
  }
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFree(other), cudaSuccess);
}

// Two counts no real copy could use, serving as markers for "to the end" and "one byte past it".
constexpr std::size_t whole = SIZE_MAX;              // from offset to the end
constexpr std::size_t whole_plus_one = SIZE_MAX - 1; // one byte past the end

INSTANTIATE_TEST_SUITE_P(
    Edges, CopyEdgeTest,
    testing::Combine(
        testing::Values(
            CopyCase{"to_device_to_end", cudaMemcpyHostToDevice, 0, whole, cudaSuccess},
            CopyCase{"to_device_past_end", cudaMemcpyHostToDevice, 0, whole_plus_one, cudaErrorInvalidValue},
            CopyCase{"to_device_last_byte", cudaMemcpyHostToDevice, 4095, whole, cudaSuccess},
            CopyCase{"to_device_empty", cudaMemcpyHostToDevice, 0, 0, cudaSuccess},
            CopyCase{"from_device_to_end", cudaMemcpyDeviceToHost, 0, whole, cudaSuccess},
            CopyCase{"from_device_past_end", cudaMemcpyDeviceToHost, 1, whole_plus_one, cudaErrorInvalidValue},
            CopyCase{"from_device_empty", cudaMemcpyDeviceToHost, 100, 0, cudaSuccess},
            CopyCase{"device_to_device_to_end", cudaMemcpyDeviceToDevice, 8, whole, cudaSuccess},
            CopyCase{"device_to_device_past_end", cudaMemcpyDeviceToDevice, 8, whole_plus_one, cudaErrorInvalidValue}),
        testing::Values(std::size_t{4096}, std::size_t{40000}, std::size_t{8193}), testing::Values("end", "start")),
    [](const auto& test_case) {
      // The name joins the case, the size and the placement, e.g. to_device_to_end_8193_start.
      return std::string(std::get<0>(test_case.param).name) + "_" + std::to_string(std::get<1>(test_case.param)) + "_" +
             std::get<2>(test_case.param);
    });

// Where a copy's ends may lie: a device end in a live allocation (an empty
// copy too), a host end anywhere but null unless the copy is empty.
enum class End { start, last_byte, end, before_start, freed, host, null };

struct AddressCase {
  const char* name;
  End to, from;
  std::size_t count;
  cudaMemcpyKind kind;
  cudaError_t expected;
};

class CopyAddressTest : public RuntimeEdgeTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(CopyAddressTest, NeedsALiveDeviceAddressAndAHostOne)
{
  const AddressCase& c = GetParam();
  char* device = nullptr;
  char* freed = nullptr;
  // freed is allocated and then freed, so its address belongs to no live allocation.
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 64), cudaSuccess);
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&freed), 64), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  char host[64] = {};
  // end is one past the 64-byte allocation, before_start is 256 bytes below it, and null gives
  // nullptr.
  auto at = [&](End end) -> char* {
    switch (end) {
    case End::start:
      return device;
    case End::last_byte:
      return device + 63;
    case End::end:
      return device + 64;
    case End::before_start:
      return device - 256;
    case End::freed:
      return freed;
    case End::host:
      return host;
    case End::null:
      break;
    }
    return nullptr;
  };
  EXPECT_EQ(cudaMemcpy(at(c.to), at(c.from), c.count, c.kind), c.expected);
  EXPECT_EQ(cudaGetLastError(), c.expected);
}

// An empty copy may use a null host end, but any device end must lie inside a live allocation even
// for count 0, so the end address and a freed one are refused. Directions 4 and −1 lie outside the
// enumeration.
INSTANTIATE_TEST_SUITE_P(
    Ends, CopyAddressTest,
    testing::Values(
        AddressCase{"empty_from_null_host", End::start, End::null, 0, cudaMemcpyHostToDevice, cudaSuccess},
        AddressCase{"empty_to_null_host", End::null, End::last_byte, 0, cudaMemcpyDeviceToHost, cudaSuccess},
        AddressCase{"empty_between_null_hosts", End::null, End::null, 0, cudaMemcpyHostToHost, cudaSuccess},
        AddressCase{"empty_at_the_end", End::end, End::null, 0, cudaMemcpyHostToDevice, cudaErrorInvalidDevicePointer},
        AddressCase{"empty_between_null_devices", End::null, End::null, 0, cudaMemcpyDeviceToDevice,
                    cudaErrorInvalidDevicePointer},
        AddressCase{"empty_to_freed", End::freed, End::null, 0, cudaMemcpyHostToDevice, cudaErrorInvalidDevicePointer},
        AddressCase{"to_freed", End::freed, End::host, 4, cudaMemcpyHostToDevice, cudaErrorInvalidDevicePointer},
        AddressCase{"before_the_start", End::host, End::before_start, 4, cudaMemcpyDeviceToHost,
                    cudaErrorInvalidDevicePointer},
        AddressCase{"host_address_as_device", End::host, End::host, 4, cudaMemcpyDeviceToHost,
                    cudaErrorInvalidDevicePointer},
        AddressCase{"to_null_host", End::null, End::start, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        AddressCase{"from_null_host", End::start, End::null, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        AddressCase{"unknown_direction", End::start, End::host, 4, static_cast<cudaMemcpyKind>(4),
                    cudaErrorInvalidMemcpyDirection},
        AddressCase{"negative_direction", End::host, End::start, 4, static_cast<cudaMemcpyKind>(-1),
                    cudaErrorInvalidMemcpyDirection}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// An odd size leaves its last page part used: the next allocation, after the
// allocator frees it and comes back, still starts on a page of its own, in
// either placement.
TEST(OddSizeTest, AllocatingAgainAfterAnOddSizeGivesWholePages)
{
  // The page size is taken from the system, so the alignment check holds whatever its value.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const char* placement : {"start", "end"}) {
    setenv("CUDART_EMU_CHECK", placement, 1);
    cudart::reset_for_tests(0); // the runtime reads the placement at the first allocation
    const bool at_end = std::strcmp(placement, "end") == 0;
    // page + 3 leaves three bytes used in its second page.
    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, page + 3}) {
      // The second round allocates again after the first allocation has been freed.
      for (int round = 0; round < 2; ++round) {
        void* device = nullptr;
        ASSERT_EQ(cudaMalloc(&device, size), cudaSuccess) << placement << ", " << size << " bytes, round " << round;
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
        // start puts the allocation's first byte on a page boundary, end puts the byte after its
        // last one there; with 4096-byte pages and 100 bytes at the end, address % 4096 is 3996.
        EXPECT_EQ((at_end ? address + size : address) % page, 0u) << placement << ", " << size << " bytes";
        std::vector<unsigned char> bytes(size, static_cast<unsigned char>(size)), back(size);
        ASSERT_EQ(cudaMemcpy(device, bytes.data(), size, cudaMemcpyHostToDevice), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(back.data(), device, size, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(back, bytes);
        ASSERT_EQ(cudaFree(device), cudaSuccess);
      }
    }
    unsetenv("CUDART_EMU_CHECK");
  }
  // A final reset, so no placement state reaches later tests.
  cudart::reset_for_tests(0);
}

// The process's mappings now: the lines of /proc/self/maps.
std::size_t mappings()
{
  // Counts newlines; an unreadable file counts as 0.
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  std::size_t lines = 0;
  for (int c = 0; maps != nullptr && (c = std::fgetc(maps)) != EOF;)
    lines += c == '\n' ? 1 : 0;
  if (maps != nullptr)
    std::fclose(maps);
  return lines;
}

// Creates and joins a thread that does nothing; this fails if the process cannot map a new thread
// stack.
bool start_a_thread()
{
  pthread_t thread;
  return pthread_create(
             &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0 &&
         pthread_join(thread, nullptr) == 0;
}

// Each allocation splits the device's reservation into two more mappings:
// live allocations stop at a quarter of vm.max_map_count less one, so that
// the runtime holds at most half of what the process may map, and the host
// can still start a thread. Freed allocations, written to or not, take no
// mappings of their own: the allocator wraps around past them as far again.
TEST(MappingBudgetTest, LiveAllocationsLeaveHalfTheMappingsToTheHost)
{
  std::FILE* file = std::fopen("/proc/sys/vm/max_map_count", "r");
  std::size_t limit = 0;
  // Skipped where the mapping limit cannot be read.
  if (file == nullptr || std::fscanf(file, "%zu", &limit) != 1)
    GTEST_SKIP() << "the system tells no mapping limit";
  std::fclose(file);
  cudart::reset_for_tests(0);
  ASSERT_TRUE(start_a_thread()); // whose stack the C library keeps for the next
  std::vector<void*> live;
  live.reserve(limit / 4); // before counting: the host's own memory may take mappings
  const std::size_t before = mappings();
  // The second round runs after every allocation is freed and must reach the same count, so freed
  // allocations hold no mappings of their own.
  for (int round = 0; round < 2; ++round) {
    live.clear();
    void* device = nullptr;
    // The cap of 200,000 bounds the loop. Copying from "" writes its one terminating null byte, so
    // each allocation is written to.
    while (live.size() < 200000 && cudaMalloc(&device, 1) == cudaSuccess) {
      live.push_back(device);
      ASSERT_EQ(cudaMemcpy(device, "", 1, cudaMemcpyHostToDevice), cudaSuccess);
    }
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    // For example, a limit of 65530 gives 65530 / 4 − 1 = 16381 live allocations.
    EXPECT_EQ(live.size(), limit / 4 - 1) << "round " << round;
    EXPECT_LE(mappings() - before, limit / 2) << "round " << round;
    EXPECT_TRUE(start_a_thread()) << "round " << round;
    // Every allocation is freed before the next round and before the final reset.
    for (void* allocation : live)
      ASSERT_EQ(cudaFree(allocation), cudaSuccess);
  }
  cudart::reset_for_tests(0);
}

} // namespace
