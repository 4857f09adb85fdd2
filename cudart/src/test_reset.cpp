// One way back to a fresh process's runtime, so that each test starts from
// the same state whatever ran before it in the process.
#include "runtime_state.h"

extern "C" void cudaEmuResetForTests(size_t reservation_limit)
{
  cudart::reset_memory(reservation_limit);
  cudart::reset_launches();
  cudart::reset_fault_injection();
  cudart::reset_environment();
  cudart::reset_errors();
  cudart::stop_watching_device_faults();
}
