// Emulated CUDA runtime: the device-emulation configuration of the runtime
// API generation that still had cudaConfigureCall / cudaSetupArgument /
// cudaLaunch. Kernels run on the host CPU, once per thread position.
//
// A device address is a 32-bit offset into the device's own address space,
// carried in a void* as the API demands: host code must not dereference it.
// The runtime is single-threaded: all calls must come from one thread at a
// time. Its limits and checks: docs/runtime.md.
#ifndef CUDART_EMU_H
#define CUDART_EMU_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(CUDART_EMU_BUILDING)
#define CUDART_API __declspec(dllexport)
#else
#define CUDART_API __declspec(dllimport)
#endif
#else
#define CUDART_API __attribute__((visibility("default")))
#endif

// C linkage, and in C++ int as the enums' type, as in C: any status or copy
// kind a caller passes is then a value of the type and can be refused.
#ifdef __cplusplus
#define CUDART_ENUM_TYPE : int
extern "C" {
#else
#define CUDART_ENUM_TYPE
#endif

enum cudaError CUDART_ENUM_TYPE {
  cudaSuccess = 0,
  cudaErrorMissingConfiguration = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorLaunchFailure = 4,
  cudaErrorInvalidDeviceFunction = 8,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidValue = 11,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorNotPermitted = 800 // a runtime call from inside a running kernel
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind CUDART_ENUM_TYPE {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3
};

typedef int cudaStream_t;

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
#ifdef __cplusplus
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
#endif
};

// Memory.
CUDART_API cudaError_t cudaMalloc(void** devPtr, size_t size);
CUDART_API cudaError_t cudaFree(void* devPtr);
CUDART_API cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind);

// Launch: configure, place the arguments, launch by host key.
CUDART_API cudaError_t cudaConfigureCall(struct dim3 gridDim, struct dim3 blockDim, size_t sharedMem,
                                         cudaStream_t stream);
CUDART_API cudaError_t cudaSetupArgument(const void* arg, size_t size, size_t offset);
CUDART_API cudaError_t cudaLaunch(const char* entry);

// Errors: every failing call records its status; this returns and clears it.
CUDART_API cudaError_t cudaGetLastError(void);
CUDART_API const char* cudaGetErrorString(cudaError_t error);

// Module and kernel registration, called by a kernel module's start-up code.
// The five execution-context variables are read-only to device code: a launch
// writes the extents once and each index as its loop moves on.
CUDART_API void** __cudaRegisterFatBinary(void* fatCubin);
CUDART_API void __cudaUnregisterFatBinary(void** fatCubinHandle);
CUDART_API void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* deviceFun,
                                       const char* deviceName, int thread_limit, struct uint3* tid, struct uint3* bid,
                                       struct dim3* bDim, struct dim3* gDim, int* wSize);

// The host address of device address 0: null until the first allocation, fixed
// from then on. Device code adds a device address to it to reach the bytes,
// without a call into the library. Read it only.
CUDART_API extern char* cudaEmuDeviceBase;

// The device entry a kernel registers: it receives the launch argument block.
typedef void (*cudaEmuDeviceEntry)(const void* argumentBlock);

#ifdef __cplusplus
}
#endif

#endif
