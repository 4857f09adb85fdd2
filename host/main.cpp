// The program: integrates 4 / (1 + x^2) over [0, 1] by the midpoint rule, the
// integrand evaluated by the kernel calc, and prints the result in Russian.
#include "calc_binding.h"
#include "console.h"
#include "cudart_emu.h"
#include "integration.h"
#include "texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

float* host_samples = nullptr;
float* device_samples = nullptr;
// Why the step that failed failed.
const char* failure_reason = nullptr;

// True when a runtime call failed, its reason recorded.
bool failed(cudaError_t status)
{
  if (status != cudaSuccess)
    failure_reason = cudaGetErrorString(status);
  return status != cudaSuccess;
}

// Runs the steps up to the printed result. Returns the step that failed, its
// reason in failure_reason, or nullptr when every step succeeded.
const char* run_steps()
{
  host_samples = static_cast<float*>(std::malloc(buffer_bytes));
  if (host_samples == nullptr) {
    failure_reason = reason_out_of_memory;
    return step_host_allocation;
  }
  if (failed(cudaMalloc(reinterpret_cast<void**>(&device_samples), buffer_bytes)))
    return step_device_allocation;

  // The generator stops short of the last slots; they enter the kernel as 0.0,
  // which it turns into 4.0.
  const int generated = generate_midpoints(host_samples, sample_count);
  std::fill(host_samples + generated, host_samples + sample_count, 0.0f);

  if (failed(cudaMemcpy(device_samples, host_samples, buffer_bytes, cudaMemcpyHostToDevice)))
    return step_copy_to_device;
  if (failed(cudaConfigureCall(dim3(block_count, 1, 1), dim3(threads_per_block, 1, 1), 0, 0)))
    return step_configuration;
  calc_stub(device_samples, sample_count);
  if (failed(cudaGetLastError()))
    return step_launch;
  if (failed(cudaMemcpy(host_samples, device_samples, buffer_bytes, cudaMemcpyDeviceToHost)))
    return step_copy_to_host;

  const float result = corrected_mean(sum_samples(host_samples, sample_count));
  console_printf(stdout, result_format, static_cast<double>(result));
  return nullptr;
}

// Announces the device the program runs on; it has no failing outcome.
bool init_device()
{
  console_printf(stderr, "%s", emulation_notice);
  return true;
}

} // namespace

int main()
{
  console_set_up();
  init_device();

  const char* failed_step = run_steps();
  if (failed_step != nullptr)
    console_printf(stderr, failure_format, failed_step, failure_reason);
  // A failed run waits and releases like a successful one.
  console_pause();
  std::free(host_samples);
  cudaFree(device_samples);

  int status = failed_step == nullptr ? EXIT_SUCCESS : EXIT_FAILURE;
  // Output that could not be written fails the run.
  if (!console_finish()) {
    console_printf(stderr, failure_format, step_output, std::strerror(errno));
    std::fflush(stderr);
    status = EXIT_FAILURE;
  }
  return status;
}
