// The runtime in a 32-bit process whose address space is nearly used up, as a
// 32-bit Windows process's is: the device region must fit what is left, and
// allocations past it must be refused, not crash.
#include "runtime_state.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

static_assert(sizeof(void*) == 4, "built for 32-bit processes only");

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;
// Larger than the program's buffer, far smaller than the runtime's usual region.
constexpr std::size_t hole_size = 128 * mebibyte;
// Gaps smaller than this stay free for the host's own memory.
constexpr std::size_t smallest_fill = 16 * mebibyte;

struct Mapping {
  void* at;
  std::size_t size;
};

void* reserve(std::size_t size)
{
  void* at = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

class FragmentedAddressSpaceTest : public testing::Test {
protected:
  // Leaves one free block of about hole_size and small gaps: everything else
  // is taken by inaccessible mappings.
  void SetUp() override
  {
    cudart::reset_for_tests(0);
    fill.reserve(512);
    void* hole = reserve(hole_size);
    ASSERT_NE(hole, nullptr);
    for (std::size_t size = std::size_t{1} << 30; size >= smallest_fill; size /= 2)
      while (void* at = reserve(size))
        fill.push_back({at, size});
    munmap(hole, hole_size);
    // Nothing this large is left, so the runtime's usual region cannot be had.
    void* too_large = reserve(2 * hole_size);
    EXPECT_EQ(too_large, nullptr);
    if (too_large != nullptr)
      munmap(too_large, 2 * hole_size);
  }
  void TearDown() override
  {
    for (void* block : blocks)
      cudaFree(block);
    cudart::reset_for_tests(0);
    for (const Mapping& m : fill)
      munmap(m.at, m.size);
  }
  std::vector<Mapping> fill;
  std::vector<void*> blocks;
};

TEST_F(FragmentedAddressSpaceTest, DeviceRegionFitsWhatIsLeftAndRefusesPastIt)
{
  blocks.reserve(64);
  // The program's own buffer: the first allocation reserves the region.
  void* first = nullptr;
  ASSERT_EQ(cudaMalloc(&first, 40000), cudaSuccess);
  blocks.push_back(first);
  const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float back[4] = {};
  ASSERT_EQ(cudaMemcpy(first, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back, first, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[3], 4.0f);

  // Up to what the region holds, then refused with the status of exhausted memory.
  void* device = nullptr;
  while (blocks.size() < 64 && cudaMalloc(&device, 4 * mebibyte) == cudaSuccess)
    blocks.push_back(device);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_GE(blocks.size(), 2u);
  EXPECT_LT(blocks.size() * 4 * mebibyte, hole_size + 2 * smallest_fill);

  // Freed space is handed out again.
  ASSERT_EQ(cudaFree(blocks.back()), cudaSuccess);
  blocks.pop_back();
  ASSERT_EQ(cudaMalloc(&device, 4 * mebibyte), cudaSuccess);
  blocks.push_back(device);
}

} // namespace
