// Kernels that touch device memory they do not own, and faults that are no
// kernel's device access, for the device-memory checker's tests under Wine:
//
//   device_fault_test KERNEL
//       before_start, past_end, freed, null, top: a kernel's bad access;
//       long_name: freed, in a kernel with a name of 400 characters;
//       order: a kernel whose positions depend on their order
//   device_fault_test FAULT default|filter watched|unwatched
//       outside (an access violation outside the device region, in a kernel),
//       between_launches (through a freed address, after a launch),
//       other_thread (through a freed address, from another thread while a
//       kernel runs), after_exception (through a freed address, after a
//       kernel left by an exception the host caught),
//       stack_overflow (in a kernel); with the system's default handling or
//       the program's own unhandled-exception filter, the checker installed
//       by a launch (watched) or never (unwatched)
//
// The checker's settings come from the environment, as for any program. A run
// that nothing stops prints "carried on" and exits 0; a usage or set-up error
// exits 2.
#include "../stack_overflow.h"
#include "../test_kernel.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void give_up(const char* what)
{
  std::fprintf(stderr, "device_fault_test: %s\n", what);
  std::exit(2);
}

struct Touch {
  std::uint32_t address; // of a float array
  std::int32_t first;
  std::int32_t count;
  std::int32_t write; // else read
};

// Position i < count touches element first + i: stores 1 there, or reads it.
void touch_entry(const void* block)
{
  Touch touch;
  std::memcpy(&touch, block, sizeof touch);
  volatile float* array = reinterpret_cast<volatile float*>(cudaEmuDeviceBase + touch.address);
  const int i = static_cast<int>(block_index.x * block_extent.x + thread_index.x);
  if (i >= touch.count)
    return;
  if (touch.write != 0) {
    array[touch.first + i] = 1.0f;
  } else {
    const float value = array[touch.first + i];
    (void)value;
  }
}

void touch_stub() {}

// Each position doubles element 0 and adds its own index: the result depends
// on the order of the positions.
void fold_entry(const void* block)
{
  std::uint32_t address = 0;
  std::memcpy(&address, block, sizeof address);
  float* array = reinterpret_cast<float*>(cudaEmuDeviceBase + address);
  array[0] = array[0] * 2.0f + static_cast<float>(thread_index.x);
}

void fold_stub() {}

// Runs whatever the test gives it.
void (*kernel_action)() = [] {};

void act_entry(const void*)
{
  kernel_action();
}

void act_stub() {}

void long_name_stub() {}
char long_name[401];

void register_kernels()
{
  std::memset(long_name, 'x', sizeof long_name - 1);
  void** module = nullptr;
  const struct {
    void (*stub)();
    cudaEmuDeviceEntry entry;
    const char* name;
  } kernels[] = {{touch_stub, touch_entry, "touch"},
                 {fold_stub, fold_entry, "fold"},
                 {act_stub, act_entry, "act"},
                 {long_name_stub, touch_entry, long_name}};
  for (const auto& kernel : kernels)
    module = register_test_kernel(kernel.stub, kernel.entry, kernel.name, module);
}

// Blocks of four positions, enough for `positions`.
void launch(void (*stub)(), unsigned positions, const void* arguments, std::size_t size)
{
  if (launch_test_kernel(stub, dim3((positions + 3) / 4), dim3(4), arguments, size) != cudaSuccess)
    give_up("a launch failed");
}

std::uint32_t allocate(std::size_t bytes)
{
  void* device = nullptr;
  if (cudaMalloc(&device, bytes) != cudaSuccess)
    give_up("cudaMalloc failed");
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device));
}

void release(std::uint32_t address)
{
  if (cudaFree(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address))) != cudaSuccess)
    give_up("cudaFree failed");
}

void touch(std::uint32_t address, std::int32_t first, std::int32_t count, bool write, void (*stub)() = touch_stub)
{
  const Touch arguments{address, first, count, write ? 1 : 0};
  launch(stub, static_cast<unsigned>(count), &arguments, sizeof arguments);
}

bool run_kernel_case(const char* name)
{
  if (std::strcmp(name, "before_start") == 0) {
    touch(allocate(40000), -1, 8, true);
  } else if (std::strcmp(name, "past_end") == 0) {
    touch(allocate(40000), 0, 10001, true);
  } else if (std::strcmp(name, "freed") == 0) {
    const std::uint32_t address = allocate(256);
    release(address);
    touch(address, 0, 4, true);
  } else if (std::strcmp(name, "long_name") == 0) {
    const std::uint32_t address = allocate(256);
    release(address);
    touch(address, 0, 4, true, long_name_stub);
  } else if (std::strcmp(name, "null") == 0) {
    allocate(64);
    touch(0, 0, 1, false);
  } else if (std::strcmp(name, "top") == 0) {
    allocate(64);
    touch(0xfffffffc, 0, 1, true);
  } else if (std::strcmp(name, "order") == 0) {
    const std::uint32_t address = allocate(4);
    const float zero = 0.0f;
    if (cudaMemcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &zero, sizeof zero,
                   cudaMemcpyHostToDevice) != cudaSuccess)
      give_up("cudaMemcpy failed");
    launch(fold_stub, 4, &address, sizeof address);
  } else {
    return false;
  }
  return true;
}

// The faults that are no kernel's device access.

void store_outside_the_region()
{
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (page == nullptr)
    give_up("VirtualAlloc failed");
  *static_cast<volatile int*>(page) = 1;
}

std::uint32_t freed_address = 0;

void store_to_a_freed_allocation()
{
  *reinterpret_cast<volatile float*>(cudaEmuDeviceBase + freed_address) = 1.0f;
}

DWORD WINAPI store_to_a_freed_allocation_on_a_thread(void*)
{
  store_to_a_freed_allocation();
  return 0;
}

void store_to_a_freed_allocation_from_another_thread()
{
  const HANDLE thread = CreateThread(nullptr, 0, store_to_a_freed_allocation_on_a_thread, nullptr, 0, nullptr);
  if (thread == nullptr)
    give_up("CreateThread failed");
  WaitForSingleObject(thread, INFINITE);
}

void overflow()
{
  overflow_the_stack(0);
}

constexpr UINT filter_status = 3;

// The program's own last word on an exception nothing else handled.
LONG WINAPI program_filter(EXCEPTION_POINTERS* exception)
{
  char text[64];
  const int length = std::snprintf(text, sizeof text, "program's filter: exception 0x%08lx\r\n",
                                   static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), filter_status);
  return EXCEPTION_CONTINUE_SEARCH;
}

bool run_fault_case(const char* name, const char* handling, const char* watching)
{
  void (*action)() = nullptr;
  bool in_kernel = true;
  freed_address = allocate(64);
  release(freed_address);
  if (std::strcmp(name, "outside") == 0) {
    action = store_outside_the_region;
  } else if (std::strcmp(name, "between_launches") == 0) {
    action = store_to_a_freed_allocation;
    in_kernel = false;
  } else if (std::strcmp(name, "after_exception") == 0) {
    action = store_to_a_freed_allocation;
    in_kernel = false;
    kernel_action = [] { throw 1; };
  } else if (std::strcmp(name, "other_thread") == 0) {
    action = store_to_a_freed_allocation_from_another_thread;
  } else if (std::strcmp(name, "stack_overflow") == 0) {
    action = overflow;
  } else {
    return false;
  }
  if (std::strcmp(handling, "filter") == 0)
    SetUnhandledExceptionFilter(program_filter);
  else if (std::strcmp(handling, "default") != 0)
    return false;
  if (std::strcmp(watching, "watched") == 0) {
    // A launch installs the checker.
    if (in_kernel)
      kernel_action = action;
    try {
      launch(act_stub, 1, nullptr, 0);
    } catch (int) {
    }
    if (!in_kernel)
      action();
  } else if (std::strcmp(watching, "unwatched") == 0) {
    action();
  } else {
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  register_kernels();
  const bool known = argc == 2 ? run_kernel_case(argv[1]) : argc == 4 && run_fault_case(argv[1], argv[2], argv[3]);
  if (!known)
    give_up("usage: device_fault_test KERNEL | FAULT default|filter watched|unwatched");
  std::fputs("carried on\n", stderr);
  return 0;
}
