// Internal to the emulated runtime: what its parts share. Its state is plain
// module variables, used from one thread (see cudart_emu.h).
#ifndef CUDART_RUNTIME_STATE_H
#define CUDART_RUNTIME_STATE_H

#include "cudart_emu.h"

#include <cstddef>
#include <cstdint>

namespace cudart {

// The runtime calls whose status a test can force (see fault_injection.cpp).
enum class Call { Malloc, Free, Memcpy, ConfigureCall, SetupArgument, Launch, Count };

// The status the call is to fail with before doing anything (recorded as the
// last error), or cudaSuccess: cudaErrorNotPermitted from inside a running
// kernel, else what CUDART_EMU_FAIL asks for, counting the call.
cudaError_t injected_fault(Call call);

// Records a failing status as the last error and hands it back.
cudaError_t fail(cudaError_t status);

// The device profile the emulation presents.
inline constexpr unsigned max_threads_per_block = 512;
inline constexpr unsigned max_block_x = 512;
inline constexpr unsigned max_block_y = 512;
inline constexpr unsigned max_block_z = 64;
inline constexpr unsigned max_grid_x = 65535;
inline constexpr unsigned max_grid_y = 65535;
inline constexpr unsigned max_grid_z = 1;
inline constexpr std::size_t max_shared_memory = 16 * 1024;
inline constexpr std::size_t argument_block_size = 256;
inline constexpr int warp_size = 32;
inline constexpr std::size_t global_memory_size = std::size_t{256} << 20;
// The region of device addresses, reserved at the first allocation: twice the
// memory, so that allocations of whole pages fill the memory with a guard page
// after each; smaller under an address-space limit (see memory.cpp). Live
// allocations are capped by the process's mapping budget (see memory.cpp): a
// quarter of vm.max_map_count less one, 16,381 by default, far fewer than the one-page
// allocations the memory holds. The allocator keeps region_edge bytes free at
// either end of the region.
inline constexpr std::size_t largest_reservation = 2 * global_memory_size;
inline constexpr std::size_t region_edge = 64 * 1024;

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

// Linux on s390x reports a fault's page, not its byte: the processor tells
// the kernel no more.
#if defined(__s390__)
inline constexpr bool faults_report_the_page = true;
#else
inline constexpr bool faults_report_the_page = false;
#endif

// The launch under way, for the fault report: its kernel and where the
// launch loop writes the thread position.
struct LaunchSite {
  const char* kernel; // null between launches
  const uint3* block;
  const uint3* thread;
};
extern LaunchSite current_launch;

// Settings from the environment, each read once at its first use. A refused
// setting is reported on stderr with its reason.
bool allocations_end_at_guard(); // CUDART_EMU_CHECK=end
bool order_check();              // CUDART_EMU_CHECK=order
void report_ignored(const char* what, const char* text, std::size_t length, const char* reason);

// From the first launch on, a fault in the device region while a kernel runs
// stops the process with a report and this status (EX_SOFTWARE). Called by
// cudaLaunch at every launch, it records the launching thread and cudaLaunch's
// stack pointer: a fault is the kernel's only on that thread below it, as a
// kernel left by a jump or an exception leaves `kernel` set.
inline constexpr int device_fault_exit_status = 70;
void watch_device_faults();

// The report's line for a fault at a host address in the device region
// during the current launch. Where the platform tells, it says whether the
// access read or wrote. Built without allocating, so a signal handler may ask.
enum class Access { Unknown, Read, Write };
struct FaultLine {
  char text[512];
  std::size_t length;
};
FaultLine device_fault_line(const void* host, Access access);

// The live allocations, for the order check (see memory.cpp).
class AllocationTable;
AllocationTable& live_allocations();
char* host_address(std::uint32_t device_address);

// The order check (see order_check.cpp): a copy of every live allocation's
// bytes is kept before a launch's first position; false when there is no
// memory for it. After the launch order the device and the copy trade bytes,
// so the second order starts from where the first did. The comparison then
// leaves the device as the launch order made it and drops the copy.
struct OrderDifference {
  bool found;
  std::uint32_t allocation; // the first allocation that differs, by address
  std::size_t size;
  std::int64_t offset;    // of its first differing byte from its address: in its pages, maybe outside its bytes
  bool words;             // its size is a multiple of 4: the values are the 4-byte elements at the offset
  std::uint32_t launched; // the value in the launch order, then in the reversed order
  std::uint32_t reversed;
};
bool keep_device_bytes();
void trade_device_bytes();
OrderDifference compare_device_bytes();
// One line on stderr, then the process ends with device_fault_exit_status.
[[noreturn]] void report_order_difference(const char* kernel, const OrderDifference& difference);

// Each part back to its state in a fresh process.
void reset_errors();
void reset_fault_injection();
void reset_environment();
void reset_launches();
void reset_memory(std::size_t reservation_limit);
void stop_watching_device_faults();

// For the runtime's tests and fuzzer, so that each starts from the state of a
// fresh process whatever ran before it. A later reservation of the device
// region takes at most reservation_limit bytes (0: the usual size).
inline void reset_for_tests(std::size_t reservation_limit)
{
  reset_memory(reservation_limit);
  reset_launches();
  reset_fault_injection();
  reset_environment();
  reset_errors();
  stop_watching_device_faults();
}

} // namespace cudart

#endif
