/*
 * Holds the runtime's last error in one file-local status: record_error stores a failure and
 * returns it, cudaGetLastError hands it back and clears it, and reset_errors clears it for a fresh
 * start.
 */
#include "runtime_state.h"

namespace {

cudaError_t last_error = cudaSuccess;

} // namespace

namespace cudart {

cudaError_t record_error(cudaError_t status)
{
  // Overwrites any earlier status, so only the most recent failure is kept.
  last_error = status;
  return status;
}

void reset_errors()
{
  last_error = cudaSuccess;
}

} // namespace cudart

extern "C" cudaError_t cudaGetLastError(void)
{
  // A kernel's call stores cudaErrorNotPermitted and returns it, without clearing the stored
  // status.
  if (cudart::kernel_running_here())
    return cudart::record_error(cudaErrorNotPermitted);
  const cudaError_t status = last_error;
  // Reading clears, so a second call in a row returns cudaSuccess.
  last_error = cudaSuccess;
  return status;
}

extern "C" const char* cudaGetErrorString(cudaError_t error)
{
  switch (error) {
  case cudaSuccess:
    return "no error";
  case cudaErrorMissingConfiguration:
    return "__global__ function call is not configured";
  case cudaErrorMemoryAllocation:
    return "out of memory";
  case cudaErrorLaunchFailure:
    return "unspecified launch failure";
  case cudaErrorInvalidDeviceFunction:
    return "invalid device function";
  case cudaErrorInvalidConfiguration:
    return "invalid configuration argument";
  case cudaErrorInvalidValue:
    return "invalid argument";
  case cudaErrorInvalidDevicePointer:
    return "invalid device pointer";
  case cudaErrorInvalidMemcpyDirection:
    return "invalid copy direction for memcpy";
  case cudaErrorNotPermitted:
    return "runtime call not permitted inside a running kernel";
  }
  // Any status without a case above, such as one forced by CUDART_EMU_FAIL, ends here.
  return "unknown error";
}
