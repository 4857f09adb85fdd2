// Internal to the emulated runtime: what its parts share. Its state is plain
// module variables, used from one thread (see cudart_emu.h).
#ifndef CUDART_RUNTIME_STATE_H
#define CUDART_RUNTIME_STATE_H

#include "cudart_emu.h"

#include <cstddef>
#include <cstdint>

namespace cudart {

// The runtime calls whose status a test can force (see settings.cpp).
enum class Call { Malloc, Free, Memcpy, ConfigureCall, SetupArgument, Launch, Count };

// What the call fails with at once, recorded: cudaErrorNotPermitted in a
// running kernel, else CUDART_EMU_FAIL's status; or cudaSuccess.
cudaError_t injected_fault(Call call);

// Records a failing status as the last error and hands it back.
cudaError_t record_error(cudaError_t status);

// What a fault at a host address the runtime holds hit: the byte there, or,
// where the platform reports only the faulting page, any of the `span` bytes
// from there. Reading it allocates nothing, so a signal handler may ask.
struct DeviceFault {
  std::int64_t address; // device address of the faulting byte, or of its page
  std::size_t span;     // 1, or the page's size
  bool outside;         // the address lies outside the region of device addresses
  bool found;           // an allocation, live or freed, is on record (and near, outside)
  bool live;
  std::uint32_t allocation; // the one nearest to the span: its device address and size
  std::size_t size;
};
// Whether a host address lies in what the runtime holds for the device: the
// span (or region) from cudaEmuDeviceBase, or the range of device addresses.
bool in_device_region(const void* host);
DeviceFault describe_device_fault(const void* host, std::size_t span);

// The launch under way: its kernel, where the launch loop writes the thread
// position (for the fault report) and cudaLaunch's stack pointer.
struct LaunchSite {
  const char* kernel; // null between launches
  const uint3* block;
  const uint3* thread;
  std::uintptr_t stack; // kernels run below it
};
extern LaunchSite current_launch;

// Settings from the environment (see settings.cpp).
bool allocations_end_at_guard(); // CUDART_EMU_CHECK=end
bool order_check();              // CUDART_EMU_CHECK=order

// How the memory checker and the order check end the process (EX_SOFTWARE).
inline constexpr int check_exit_status = 70;

// Called by cudaLaunch: records its thread, returns its stack pointer. From
// then on a device fault inside a launch ends the process (docs/checks.md).
std::uintptr_t watch_device_faults();
bool on_launching_thread();
// Inside the launch: on the launching thread below cudaLaunch's stack while
// `kernel` is set (a kernel left by a jump or an exception leaves it set). A
// fault there, or a runtime call whose caller is there, is a kernel's.
bool inside_launch(std::uintptr_t stack);
bool kernel_running_here();

// The report's line for a fault at a host address in the device region during
// the current launch, with the access's kind where the platform tells it.
enum class Access { Unknown, Read, Write };
struct FaultLine {
  char text[512];
  std::size_t length;
};
FaultLine device_fault_line(const void* host, Access access);

// The live allocations, for the order check (see memory.cpp).
class AllocationTable;
AllocationTable& live_allocations();
char* host_address(std::uint64_t device_address);

// The order check (docs/runtime.md): keep a copy (false: no memory for it),
// trade bytes with it after the launch order, compare after the reversed.
bool keep_device_bytes();
void trade_device_bytes();
void compare_device_bytes(const char* kernel);

// Each part back to its state in a fresh process.
void reset_errors();
void reset_settings();
void reset_launches();
void reset_memory(std::size_t reservation_limit);
void stop_watching_device_faults();

// For the runtime's tests and fuzzer, each to start as a fresh process; a
// later reservation takes at most reservation_limit bytes (0: the usual size).
inline void reset_for_tests(std::size_t reservation_limit)
{
  reset_memory(reservation_limit);
  reset_launches();
  reset_settings();
  reset_errors();
  stop_watching_device_faults();
}

} // namespace cudart

#endif
