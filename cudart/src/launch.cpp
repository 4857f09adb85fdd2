// Kernel registration and launch. A launch runs the registered device entry
// once per thread position, in order, on the calling thread (twice under the
// order check, see order_check.cpp).
#include "runtime_state.h"

#include <algorithm>
#include <cstring>

namespace {

// The device profile the emulation presents.
constexpr unsigned max_threads_per_block = 512;
constexpr dim3 max_block{512, 512, 64};
constexpr dim3 max_grid{65535, 65535, 1};
constexpr std::size_t max_shared_memory = 16 * 1024;
constexpr std::size_t argument_block_size = 256;
constexpr int warp_size = 32;

struct Function {
  void** module;
  const char* key;
  const char* name; // as registered: module start-up code passes a literal
  cudaEmuDeviceEntry entry;
  uint3* thread_index;
  uint3* block_index;
  dim3* block_extent;
  dim3* grid_extent;
  int* warp_size;
};

struct Configuration {
  dim3 grid;
  dim3 block;
  unsigned char arguments[argument_block_size];
};

// Fixed tables rather than containers keep the runtime library off the C++
// runtime library, whose loading would cost a short program more than its work.
constexpr int max_modules = 64;
constexpr int max_functions = 256;
// A module handle points at its slot, which holds its own address while the
// module is registered.
void* modules[max_modules];
Function functions[max_functions];
int function_count = 0;
Configuration pending;
bool configured = false;

// Where the context variables a kernel did not register are written.
uint3 unregistered_index;
uint3 unregistered_block_index; // apart, for a fault report
dim3 unregistered_extent;
int unregistered_warp_size;

bool valid_configuration(dim3 grid, dim3 block, size_t shared_memory)
{
  if (block.x == 0 || block.y == 0 || block.z == 0 || grid.x == 0 || grid.y == 0 || grid.z == 0)
    return false;
  if (block.x > max_block.x || block.y > max_block.y || block.z > max_block.z)
    return false;
  // Each extent is at most 512 here, so the product cannot overflow.
  if (block.x * block.y * block.z > max_threads_per_block)
    return false;
  return grid.x <= max_grid.x && grid.y <= max_grid.y && grid.z <= max_grid.z && shared_memory <= max_shared_memory;
}

// Only a registered module's slot holds its own address.
bool registered(void** handle)
{
  return handle != nullptr && std::count(modules, modules + max_modules, handle) > 0;
}

// Runs every position of a launch, x fastest, or all of it backwards. Device
// code only reads its context: each index is stored as its loop moves on.
template <bool reversed>
void run_positions(cudaEmuDeviceEntry run, const void* arguments, dim3 grid, dim3 block, uint3* thread_index,
                   uint3* block_index)
{
  // The index at step i of a loop over n.
  const auto index = [](unsigned i, unsigned n) { return reversed ? n - 1 - i : i; };
  block_index->z = 0;
  for (unsigned by = 0; by < grid.y; ++by) {
    block_index->y = index(by, grid.y);
    for (unsigned bx = 0; bx < grid.x; ++bx) {
      block_index->x = index(bx, grid.x);
      for (unsigned tz = 0; tz < block.z; ++tz) {
        thread_index->z = index(tz, block.z);
        for (unsigned ty = 0; ty < block.y; ++ty) {
          thread_index->y = index(ty, block.y);
          for (unsigned tx = 0; tx < block.x; ++tx) {
            thread_index->x = index(tx, block.x);
            run(arguments);
          }
        }
      }
    }
  }
}

Function* find_function(const char* key)
{
  for (int i = 0; i < function_count; ++i)
    if (functions[i].key == key)
      return &functions[i];
  return nullptr;
}

} // namespace

namespace cudart {

LaunchSite current_launch{};

void reset_launches()
{
  for (void*& slot : modules)
    slot = nullptr;
  function_count = 0;
  configured = false;
  current_launch = LaunchSite{};
}

} // namespace cudart

// Registration is refused from inside a running kernel, as every other call.
extern "C" void** __cudaRegisterFatBinary(void* /*fatCubin*/)
{
  if (cudart::kernel_running_here())
    return nullptr;
  for (void*& slot : modules) {
    if (slot == nullptr) {
      slot = &slot;
      return &slot;
    }
  }
  return nullptr; // every slot taken: its functions are refused
}

extern "C" void __cudaUnregisterFatBinary(void** fatCubinHandle)
{
  if (!registered(fatCubinHandle) || cudart::kernel_running_here())
    return;
  int kept = 0;
  for (int i = 0; i < function_count; ++i)
    if (functions[i].module != fatCubinHandle)
      functions[kept++] = functions[i];
  function_count = kept;
  *fatCubinHandle = nullptr;
}

extern "C" void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* deviceFun,
                                       const char* deviceName, int /*thread_limit*/, uint3* tid, uint3* bid, dim3* bDim,
                                       dim3* gDim, int* wSize)
{
  if (!registered(fatCubinHandle) || hostFun == nullptr || deviceFun == nullptr || cudart::kernel_running_here())
    return;
  // Variables the kernel did not register go to scratch, so the launch loops
  // test nothing.
  const Function function{fatCubinHandle,
                          hostFun,
                          deviceName != nullptr ? deviceName : "(unnamed)",
                          reinterpret_cast<cudaEmuDeviceEntry>(deviceFun),
                          tid != nullptr ? tid : &unregistered_index,
                          bid != nullptr ? bid : &unregistered_block_index,
                          bDim != nullptr ? bDim : &unregistered_extent,
                          gDim != nullptr ? gDim : &unregistered_extent,
                          wSize != nullptr ? wSize : &unregistered_warp_size};
  if (Function* existing = find_function(hostFun))
    *existing = function;
  else if (function_count < max_functions)
    functions[function_count++] = function;
}

extern "C" cudaError_t cudaConfigureCall(dim3 gridDim, dim3 blockDim, size_t sharedMem, cudaStream_t stream)
{
  if (const cudaError_t injected = cudart::injected_fault(cudart::Call::ConfigureCall))
    return injected;
  if (!valid_configuration(gridDim, blockDim, sharedMem))
    return cudart::record_error(cudaErrorInvalidConfiguration);
  if (stream != 0) // the emulation has only the default stream
    return cudart::record_error(cudaErrorInvalidValue);
  pending.grid = gridDim;
  pending.block = blockDim;
  std::memset(pending.arguments, 0, sizeof pending.arguments);
  configured = true;
  return cudaSuccess;
}

extern "C" cudaError_t cudaSetupArgument(const void* arg, size_t size, size_t offset)
{
  if (const cudaError_t injected = cudart::injected_fault(cudart::Call::SetupArgument))
    return injected;
  if (!configured)
    return cudart::record_error(cudaErrorMissingConfiguration);
  if (offset > sizeof pending.arguments || size > sizeof pending.arguments - offset || (arg == nullptr && size > 0))
    return cudart::record_error(cudaErrorInvalidValue);
  if (size > 0)
    std::memcpy(pending.arguments + offset, arg, size);
  return cudaSuccess;
}

extern "C" cudaError_t cudaLaunch(const char* entry)
{
  if (const cudaError_t injected = cudart::injected_fault(cudart::Call::Launch))
    return injected;
  if (!configured)
    return cudart::record_error(cudaErrorMissingConfiguration);
  const Function* found = entry == nullptr ? nullptr : find_function(entry);
  if (found == nullptr)
    return cudart::record_error(cudaErrorInvalidDeviceFunction);

  // Under the order check a launch without memory for its copy is refused.
  const bool check_order = cudart::order_check();
  if (check_order && !cudart::keep_device_bytes())
    return cudart::record_error(cudaErrorMemoryAllocation);

  // The launch consumes its configuration and arguments before running.
  const Configuration launch = pending;
  const Function function = *found;
  configured = false;

  // A fault report reads the position where the loops write it.
  cudart::current_launch =
      cudart::LaunchSite{function.name, function.block_index, function.thread_index, cudart::watch_device_faults()};

  *function.block_extent = launch.block;
  *function.grid_extent = launch.grid;
  *function.warp_size = warp_size;
  run_positions<false>(function.entry, launch.arguments, launch.grid, launch.block, function.thread_index,
                       function.block_index);
  if (check_order) {
    cudart::trade_device_bytes();
    run_positions<true>(function.entry, launch.arguments, launch.grid, launch.block, function.thread_index,
                        function.block_index);
    cudart::compare_device_bytes(function.name);
  }
  cudart::current_launch.kernel = nullptr;
  return cudaSuccess;
}
