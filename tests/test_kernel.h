// What the runtime's tests and fuzzer share for their kernels: the context
// variables a kernel registers, its position's ordinal, and registering and
// launching a kernel as the compiler's generated code does.
#ifndef TESTS_TEST_KERNEL_H
#define TESTS_TEST_KERNEL_H

#include "cudart_emu.h"

#include <cstddef>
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

// A kernel's key: the address of its host stub.
inline const char* kernel_key(void (*stub)())
{
  return reinterpret_cast<const char*>(stub);
}

// Registers `entry` as kernel `name` under `stub`'s key with every context
// variable above, in `module` or else in a new module; returns the module.
inline void** register_test_kernel(void (*stub)(), cudaEmuDeviceEntry entry, const char* name, void** module = nullptr)
{
  if (module == nullptr)
    module = __cudaRegisterFatBinary(nullptr);
  __cudaRegisterFunction(module, kernel_key(stub), reinterpret_cast<char*>(entry), name, -1, &thread_index,
                         &block_index, &block_extent, &grid_extent, &warp_size);
  return module;
}

// Configures `grid` by `block`, places `size` bytes of arguments at offset 0
// and launches the kernel under `stub`'s key: the first status that is not
// cudaSuccess, else cudaSuccess.
inline cudaError_t launch_test_kernel(void (*stub)(), dim3 grid, dim3 block, const void* arguments = nullptr,
                                      std::size_t size = 0)
{
  cudaError_t status = cudaConfigureCall(grid, block, 0, 0);
  if (status == cudaSuccess && size > 0)
    status = cudaSetupArgument(arguments, size, 0);
  return status == cudaSuccess ? cudaLaunch(kernel_key(stub)) : status;
}

#endif
