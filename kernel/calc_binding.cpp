#include "calc_binding.h"

#include "calc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void** module_handle = nullptr;

// calc_stub's address is calc's key with the runtime.
const char* calc_key()
{
  return reinterpret_cast<const char*>(&calc_stub);
}

void unregister_module()
{
  __cudaUnregisterFatBinary(module_handle);
}

void register_module()
{
  module_handle = __cudaRegisterFatBinary(nullptr); // emulation: no device image
  std::atexit(unregister_module);
  // The runtime writes what device code only reads.
  __cudaRegisterFunction(module_handle, calc_key(), reinterpret_cast<char*>(&calc_entry), "_Z4calcPfi", -1,
                         const_cast<uint3*>(&threadIdx), const_cast<uint3*>(&blockIdx), const_cast<dim3*>(&blockDim),
                         const_cast<dim3*>(&gridDim), const_cast<int*>(&warpSize));
}

[[maybe_unused]] const bool module_registered = (register_module(), true);

} // namespace

void calc_stub(float* a, int n)
{
  // Device addresses are 32 bits wide whatever the host's pointer size.
  const std::uint32_t address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(a));
  if (cudaSetupArgument(&address, sizeof address, 0) != cudaSuccess)
    return;
  if (cudaSetupArgument(&n, sizeof n, sizeof address) != cudaSuccess)
    return;
  cudaLaunch(calc_key());
}

void calc_entry(const void* block)
{
  std::uint32_t address = 0;
  std::int32_t n = 0;
  std::memcpy(&address, block, sizeof address);
  std::memcpy(&n, static_cast<const unsigned char*>(block) + sizeof address, sizeof n);
  // Translated inline: a call into the runtime library would cost more than calc.
  calc(reinterpret_cast<float*>(cudaEmuDeviceBase + address), n);
}
