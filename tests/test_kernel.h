// What the runtime's tests and fuzzer share for their kernels: the context
// variables a kernel registers, and its position's ordinal.
#ifndef TESTS_TEST_KERNEL_H
#define TESTS_TEST_KERNEL_H

#include "cudart_emu.h"

#include <cstdint>

inline uint3 thread_index;
inline uint3 block_index;
inline dim3 block_extent;
inline dim3 grid_extent;
inline int warp_size;

// The position's ordinal in the launch order: x fastest, then the block's y
// and z, then the grid's x and y.
inline std::uint64_t launch_ordinal()
{
  return ((std::uint64_t{block_index.y} * grid_extent.x + block_index.x) * block_extent.z + thread_index.z) *
             block_extent.y * block_extent.x +
         std::uint64_t{thread_index.y} * block_extent.x + thread_index.x;
}

#endif
