// The device-memory checker: a kernel touching device memory it does not own
// stops the process with one line naming the kernel, the thread position, the
// address and the nearest allocation.
#include "report_pattern.h"
#include "runtime_state.h"
#include "stack_overflow.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint3 thread_index;
uint3 block_index;
dim3 block_extent;

// Position i < count of the launch writes element first + i of a float array.
void store_entry(const void* block)
{
  std::uint32_t address = 0;
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::memcpy(&address, block, 4);
  std::memcpy(&first, static_cast<const unsigned char*>(block) + 4, 4);
  std::memcpy(&count, static_cast<const unsigned char*>(block) + 8, 4);
  float* a = reinterpret_cast<float*>(cudaEmuDeviceBase + address);
  const int i = static_cast<int>(block_index.x * block_extent.x + thread_index.x);
  if (i < count)
    a[first + i] = 1.0f;
}

void store_stub() {}

void launch_store(void* device, std::int32_t first, std::int32_t count)
{
  const std::uint32_t address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device));
  if (cudaConfigureCall(dim3((static_cast<unsigned>(count) + 3) / 4), dim3(4), 0, 0) != cudaSuccess ||
      cudaSetupArgument(&address, 4, 0) != cudaSuccess || cudaSetupArgument(&first, 4, 4) != cudaSuccess ||
      cudaSetupArgument(&count, 4, 8) != cudaSuccess || cudaLaunch(reinterpret_cast<const char*>(&store_stub)))
    std::abort();
}

void register_store()
{
  void** module = __cudaRegisterFatBinary(nullptr);
  __cudaRegisterFunction(module, reinterpret_cast<const char*>(&store_stub), reinterpret_cast<char*>(&store_entry),
                         "store_ones", -1, &thread_index, &block_index, &block_extent, nullptr, nullptr);
}

class DeviceCheckerTest : public testing::Test {
protected:
  void SetUp() override
  {
    cudart::reset_for_tests(0);
    register_store();
  }
};

bool stopped_by_checker(int status)
{
  return WIFEXITED(status) && WEXITSTATUS(status) == 70;
}

enum class Relation { Before, PastTheEnd, Within };

// The report's text as a regular expression matching only it. Linux on s390x
// reports only the faulting page, and the report names the page.
std::string report(const char* position, std::uintptr_t address, Relation relation, bool live,
                   std::uintptr_t allocation, std::size_t size, const std::string& kernel = "store_ones")
{
  std::string text = "cudart_emu: device memory fault in kernel " + kernel + ", " + position;
#if defined(__s390__)
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const char* words[] = {" is before the start of", " is past the end of", " overlaps"};
  text += ": page " + hex(address / page * page) + " (the platform reports no finer address)" +
          words[static_cast<int>(relation)];
#else
  const std::int64_t offset = static_cast<std::int64_t>(address) - static_cast<std::int64_t>(allocation);
  const char* words[] = {", before the start, of", ", past the end, of", " of"};
  text += ": address " + hex(address) + " is offset " + std::to_string(offset) + words[static_cast<int>(relation)];
#endif
  text += std::string(live ? " live" : " freed") + " allocation " + hex(allocation) + " (" + std::to_string(size) +
          " bytes)\n";
  return starting_with(text);
}

struct PastEndCase {
  std::size_t floats;
  const char* position; // of the thread storing element `floats`
};

class PastTheEndTest : public DeviceCheckerTest, public testing::WithParamInterface<PastEndCase> {};

TEST_P(PastTheEndTest, OneElementPastTheEndIsStoppedThere)
{
  const PastEndCase& c = GetParam();
  setenv("CUDART_EMU_CHECK", "end", 1);
  cudart::reset_for_tests(0); // the runtime reads the placement once
  register_store();
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, c.floats * sizeof(float)), cudaSuccess);
  unsetenv("CUDART_EMU_CHECK");
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  const std::int32_t floats = static_cast<std::int32_t>(c.floats);
  launch_store(device, 0, floats); // every element, and no further: runs through
  EXPECT_EXIT(launch_store(device, 0, floats + 1), stopped_by_checker,
              report(c.position, address + c.floats * sizeof(float), Relation::PastTheEnd, true, address,
                     c.floats * sizeof(float)));
  cudaFree(device);
}

// Sizes with a partial last page, a whole page, one float over a page.
INSTANTIATE_TEST_SUITE_P(Sizes, PastTheEndTest,
                         testing::Values(PastEndCase{10000, "block (2500, 0, 0) thread (0, 0, 0)"},
                                         PastEndCase{1, "block (0, 0, 0) thread (1, 0, 0)"},
                                         PastEndCase{1024, "block (256, 0, 0) thread (0, 0, 0)"},
                                         PastEndCase{1025, "block (256, 0, 0) thread (1, 0, 0)"}),
                         [](const auto& test_case) { return std::to_string(test_case.param.floats) + "_floats"; });

TEST_F(DeviceCheckerTest, BeforeTheStartIsStopped)
{
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 40000), cudaSuccess);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  EXPECT_EXIT(launch_store(device, -1, 8), stopped_by_checker,
              report("block (0, 0, 0) thread (0, 0, 0)", address - 4, Relation::Before, true, address, 40000));
  cudaFree(device);
}

TEST_F(DeviceCheckerTest, AFreedAddressIsStopped)
{
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 256), cudaSuccess);
  ASSERT_EQ(cudaFree(device), cudaSuccess);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  EXPECT_EXIT(launch_store(device, 0, 4), stopped_by_checker,
              report("block (0, 0, 0) thread (0, 0, 0)", address, Relation::Within, false, address, 256));
}

// Device address 0 is never handed out: a kernel storing through it is
// stopped in the region's first page, before the first allocation.
TEST_F(DeviceCheckerTest, ANullDeviceAddressIsStopped)
{
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  EXPECT_EXIT(launch_store(nullptr, 0, 1), stopped_by_checker,
              report("block (0, 0, 0) thread (0, 0, 0)", 0, Relation::Before, true, address, 64));
  cudaFree(device);
}

// A freed allocation's record goes once a live one takes its pages: a fault
// there names the live allocation, not the one freed before it.
TEST_F(DeviceCheckerTest, AFreedRecordIsForgottenWhenALiveAllocationTakesItsPages)
{
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  cudart::reset_for_tests(5 * page); // page 0, two pages and a guard: the next allocation wraps around
  register_store();
  void* wide = nullptr;
  void* narrow = nullptr;
  ASSERT_EQ(cudaMalloc(&wide, 2 * page), cudaSuccess);
  ASSERT_EQ(cudaFree(wide), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&narrow, page), cudaSuccess);
  ASSERT_EQ(narrow, wide);
  // The first float of the freed allocation's second page, now the guard after the live one.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(narrow);
  EXPECT_EXIT(launch_store(narrow, static_cast<std::int32_t>(page / sizeof(float)), 1), stopped_by_checker,
              report("block (0, 0, 0) thread (0, 0, 0)", address + page, Relation::PastTheEnd, true, address, page));
  cudaFree(narrow);
}

// The records of freed allocations fill a table as large as the count of
// one-page allocations the device holds; when it is full the lowest record
// gives way to the newest.
TEST_F(DeviceCheckerTest, AFullTableOfFreedRecordsForgetsTheLowest)
{
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (page != 4096)
    GTEST_SKIP() << "the counts below are those of 4 KiB pages";
  auto allocate = [](std::size_t size) {
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, size), cudaSuccess);
    return reinterpret_cast<std::uintptr_t>(device);
  };
  auto allocate_and_free = [&](std::size_t expected_page) {
    const std::uintptr_t address = allocate(page);
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(address)), cudaSuccess);
    return address == expected_page * page;
  };
  // Two pages at page 1, then one-page allocations on every even page up to
  // the region's end, each freed at once: 65534 records, then 65535.
  const std::uintptr_t first = allocate(2 * page);
  ASSERT_EQ(first, page);
  for (std::size_t at = 4; at <= 131070; at += 2)
    ASSERT_TRUE(allocate_and_free(at)) << "page " << at;
  ASSERT_EQ(cudaFree(reinterpret_cast<void*>(first)), cudaSuccess);
  // Pages 1 to 3 wrap around over the two-page record (65534); two more
  // records fill the table, and the one after them evicts the record of page 4.
  const std::uintptr_t live = allocate(3 * page);
  ASSERT_EQ(live, page);
  for (std::size_t at : {std::size_t{5}, std::size_t{7}, std::size_t{9}})
    ASSERT_TRUE(allocate_and_free(at)) << "page " << at;
  EXPECT_EXIT(launch_store(reinterpret_cast<void*>(live), static_cast<std::int32_t>(3 * page / sizeof(float)), 1),
              stopped_by_checker,
              report("block (0, 0, 0) thread (0, 0, 0)", 4 * page, Relation::PastTheEnd, true, live, 3 * page));
  cudaFree(reinterpret_cast<void*>(live));
}

// The line is whole, with its end, whatever the kernel's name: a long one
// (mangled template names often are) is cut with a marker.
struct NameCase {
  const char* test;
  const char* name;
  std::string shown;
};

class KernelNameTest : public DeviceCheckerTest, public testing::WithParamInterface<NameCase> {};

TEST_P(KernelNameTest, TheReportIsWhole)
{
  const NameCase& c = GetParam();
  void** module = __cudaRegisterFatBinary(nullptr);
  __cudaRegisterFunction(module, reinterpret_cast<const char*>(&store_stub), reinterpret_cast<char*>(&store_entry),
                         c.name, -1, &thread_index, &block_index, &block_extent, nullptr, nullptr);
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 256), cudaSuccess);
  ASSERT_EQ(cudaFree(device), cudaSuccess);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  EXPECT_EXIT(launch_store(device, 0, 4), stopped_by_checker,
              report("block (0, 0, 0) thread (0, 0, 0)", address, Relation::Within, false, address, 256, c.shown) +
                  "$");
}

const std::string long_name(400, 'x');

INSTANTIATE_TEST_SUITE_P(Names, KernelNameTest,
                         testing::Values(NameCase{"unnamed", nullptr, "(unnamed)"},
                                         NameCase{"long", long_name.c_str(), long_name.substr(0, 128) + "..."}),
                         [](const auto& test_case) { return std::string(test_case.param.test); });

// Faults that are not a kernel's access to device memory end as they would
// without the checker, whether SIGSEGV had its default action or a handler of
// the program's own: on an alternate stack, it must still run after a stack
// overflow.

// A store that faults by the platform's rules, not by undefined behaviour
// (through a null pointer the sanitizers would stop it before any signal): to
// a page of the test's own mapped without access.
void store_to_a_page_without_access()
{
  void* page =
      mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED)
    std::abort();
  *static_cast<volatile int*>(page) = 1;
}

std::uintptr_t freed_address = 0; // of an allocation freed before the launch

void store_to_a_freed_allocation()
{
  *reinterpret_cast<volatile float*>(cudaEmuDeviceBase + freed_address) = 1.0f;
}

// Deeper in the stack than the launch was, where only the launch's end tells
// the checker that no kernel runs.
void store_to_a_freed_allocation_in_a_deeper_frame()
{
  volatile char* frame = static_cast<char*>(__builtin_alloca(4096));
  frame[0] = 0;
  store_to_a_freed_allocation();
}

void raise_segv()
{
  raise(SIGSEGV);
}

void kill_with_segv()
{
  kill(getpid(), SIGSEGV);
}

// A kernel carrying on after a handler returned is still checked.
void raise_then_store_to_a_freed_allocation()
{
  raise(SIGSEGV);
  store_to_a_freed_allocation();
}

// Where the overflow's frames fall against the guard page depends on where
// the stack starts, which the environment's size moves.
std::size_t stack_shift = 0;

void overflow()
{
  volatile char* shift = static_cast<char*>(__builtin_alloca(stack_shift + 1));
  shift[0] = 0;
  overflow_the_stack(0);
}

void (*kernel_action)() = nullptr;

void run_action_entry(const void*)
{
  kernel_action();
}

void run_action_stub() {}

void launch_action(void (*action)())
{
  kernel_action = action;
  if (cudaConfigureCall(dim3(1), dim3(1), 0, 0) != cudaSuccess ||
      cudaLaunch(reinterpret_cast<const char*>(&run_action_stub)) != cudaSuccess)
    std::abort();
}

// While the kernel runs, another thread of the host's stores to a freed
// allocation.
void store_to_a_freed_allocation_from_another_thread()
{
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr,
          [](void*) -> void* {
            store_to_a_freed_allocation();
            return nullptr;
          },
          nullptr) != 0)
    std::abort();
  pthread_join(thread, nullptr);
}

// A kernel left early, by the earlier handler's jump or by an exception the
// host catches; then the host stores to a freed allocation.
sigjmp_buf jump;
volatile sig_atomic_t jump_armed = 0;

void store_to_a_freed_allocation_after_a_jump_out_of_a_kernel()
{
  if (sigsetjmp(jump, 1) == 0) {
    jump_armed = 1;
    launch_action(store_to_a_page_without_access);
  }
  store_to_a_freed_allocation_in_a_deeper_frame();
}

void store_to_a_freed_allocation_after_an_exception_out_of_a_kernel()
{
  try {
    launch_action([] { throw 1; });
  } catch (int) {
  }
  *reinterpret_cast<volatile float*>(cudaEmuDeviceBase + freed_address) = 1.0f;
}

void write_text(const char* text)
{
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0)
    _exit(1);
}

constexpr int earlier_handler_status = 3;

void earlier_handler(int, siginfo_t* info, void*)
{
  if (jump_armed) {
    jump_armed = 0;
    siglongjmp(jump, 1);
  }
  write_text(info->si_code <= 0 ? "earlier handler: sent\n" : "earlier handler: fault\n");
  _exit(earlier_handler_status);
}

// Tells which of SIGUSR1 and SIGSEGV are blocked while it runs.
void mask_handler(int)
{
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  write_text(sigismember(&blocked, SIGUSR1) == 1 ? "blocked: SIGUSR1" : "blocked:");
  write_text(sigismember(&blocked, SIGSEGV) == 1 ? " SIGSEGV\n" : "\n");
  _exit(earlier_handler_status);
}

// Returns, so the fault recurs: once reset to the default action, it kills.
void once_handler(int)
{
  static volatile sig_atomic_t called = 0;
  if (called) {
    write_text("earlier handler: again\n");
    _exit(4);
  }
  called = 1;
  write_text("earlier handler: once\n");
}

// How SIGSEGV was handled before the checker.
enum class Earlier {
  Default,
  Ignored,
  Handler,       // SA_SIGINFO, on an alternate stack
  Masked,        // mask_handler, a plain handler blocking SIGUSR1
  NotDeferred,   // mask_handler with SA_NODEFER
  ResetAfterOne, // once_handler with SA_RESETHAND
};

constexpr int killed_by_segv = -1;

struct OrdinaryFaultCase {
  const char* name;
  void (*action)();
  bool in_kernel; // during a launch, else after one
  Earlier earlier;
  int status;         // the exit status, or killed_by_segv
  const char* output; // on standard error, as a regular expression
};

class OrdinaryFaultTest : public DeviceCheckerTest, public testing::WithParamInterface<OrdinaryFaultCase> {};

// Sets up the earlier disposition, installs the checker with a launch, then acts.
void fault_as(const OrdinaryFaultCase& c)
{
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  switch (c.earlier) {
  case Earlier::Default:
    action.sa_handler = SIG_DFL;
    break;
  case Earlier::Ignored:
    action.sa_handler = SIG_IGN;
    break;
  case Earlier::Handler: {
    static char alternate_stack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    if (sigaltstack(&stack, nullptr) != 0)
      std::abort();
    action.sa_sigaction = earlier_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    break;
  }
  case Earlier::Masked:
    action.sa_handler = mask_handler;
    sigaddset(&action.sa_mask, SIGUSR1);
    break;
  case Earlier::NotDeferred:
    action.sa_handler = mask_handler;
    action.sa_flags = SA_NODEFER;
    break;
  case Earlier::ResetAfterOne:
    action.sa_handler = once_handler;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    break;
  }
  if (sigaction(SIGSEGV, &action, nullptr) != 0)
    std::abort();

  void** module = __cudaRegisterFatBinary(nullptr);
  __cudaRegisterFunction(module, reinterpret_cast<const char*>(&run_action_stub),
                         reinterpret_cast<char*>(&run_action_entry), "run_action", -1, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
  void* live = nullptr;
  void* freed = nullptr;
  if (cudaMalloc(&live, 64) != cudaSuccess || cudaMalloc(&freed, 64) != cudaSuccess || cudaFree(freed) != cudaSuccess)
    std::abort();
  freed_address = reinterpret_cast<std::uintptr_t>(freed);
  launch_action(c.in_kernel ? c.action : [] {});
  if (!c.in_kernel)
    c.action();
  std::fputs("carried on\n", stderr);
  std::exit(0);
}

// Death by the default action says nothing, but for the emulator's own report
// of the signal its guest did not catch.
#ifdef INTEGRAL_EMULATOR
constexpr const char* death_note = "qemu: uncaught target signal 11 [^\n]*\n";
#else
constexpr const char* death_note = "";
#endif

TEST_P(OrdinaryFaultTest, EndsAsWithoutTheChecker)
{
  const OrdinaryFaultCase& c = GetParam();
  if (c.status == killed_by_segv)
    EXPECT_EXIT(fault_as(c), testing::KilledBySignal(SIGSEGV), std::string("^") + c.output + death_note + "$");
  else
    EXPECT_EXIT(fault_as(c), testing::ExitedWithCode(c.status), std::string("^") + c.output + "$");
}

constexpr const char* fault_line = "earlier handler: fault\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, OrdinaryFaultTest,
    testing::Values(
        OrdinaryFaultCase{"no_access_in_kernel", store_to_a_page_without_access, true, Earlier::Default, killed_by_segv,
                          ""},
        OrdinaryFaultCase{"no_access_in_kernel_to_handler", store_to_a_page_without_access, true, Earlier::Handler,
                          earlier_handler_status, fault_line},
        OrdinaryFaultCase{"freed_after_launch", store_to_a_freed_allocation, false, Earlier::Default, killed_by_segv,
                          ""},
        OrdinaryFaultCase{"freed_after_launch_to_handler", store_to_a_freed_allocation_in_a_deeper_frame, false,
                          Earlier::Handler, earlier_handler_status, fault_line},
        OrdinaryFaultCase{"raise_in_kernel", raise_segv, true, Earlier::Default, killed_by_segv, ""},
        OrdinaryFaultCase{"raise_after_launch", raise_segv, false, Earlier::Default, killed_by_segv, ""},
        OrdinaryFaultCase{"kill_after_launch", kill_with_segv, false, Earlier::Default, killed_by_segv, ""},
        OrdinaryFaultCase{"kill_in_kernel_to_handler", kill_with_segv, true, Earlier::Handler, earlier_handler_status,
                          "earlier handler: sent\n"},
        OrdinaryFaultCase{"stack_overflow_in_kernel", overflow, true, Earlier::Default, killed_by_segv, ""},
        OrdinaryFaultCase{"stack_overflow_in_kernel_to_handler", overflow, true, Earlier::Handler,
                          earlier_handler_status, fault_line},
        // The earlier action as the system would have applied it.
        OrdinaryFaultCase{"no_access_in_kernel_ignored", store_to_a_page_without_access, true, Earlier::Ignored,
                          killed_by_segv, ""},
        OrdinaryFaultCase{"kill_in_kernel_ignored", kill_with_segv, true, Earlier::Ignored, 0, "carried on\n"},
        OrdinaryFaultCase{"no_access_in_kernel_masked", store_to_a_page_without_access, true, Earlier::Masked,
                          earlier_handler_status, "blocked: SIGUSR1 SIGSEGV\n"},
        OrdinaryFaultCase{"no_access_in_kernel_not_deferred", store_to_a_page_without_access, true,
                          Earlier::NotDeferred, earlier_handler_status, "blocked:\n"},
        OrdinaryFaultCase{"no_access_in_kernel_reset_after_one", store_to_a_page_without_access, true,
                          Earlier::ResetAfterOne, killed_by_segv, "earlier handler: once\n"},
        OrdinaryFaultCase{"raise_then_freed_in_kernel", raise_then_store_to_a_freed_allocation, true,
                          Earlier::ResetAfterOne, 70,
                          "earlier handler: once\ncudart_emu: device memory fault in kernel run_action, [^\n]*\n"},
        // Faults on the launch's thread out of the running launch, or on another.
        OrdinaryFaultCase{"freed_from_another_thread_in_kernel", store_to_a_freed_allocation_from_another_thread, true,
                          Earlier::Default, killed_by_segv, ""},
        OrdinaryFaultCase{"freed_after_a_jump_out_of_a_kernel",
                          store_to_a_freed_allocation_after_a_jump_out_of_a_kernel, false, Earlier::Handler,
                          earlier_handler_status, fault_line},
        OrdinaryFaultCase{"freed_after_an_exception_out_of_a_kernel",
                          store_to_a_freed_allocation_after_an_exception_out_of_a_kernel, false, Earlier::Default,
                          killed_by_segv, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The overflow reaches the earlier handler from every start of the stack
// within a page, in the steps of its alignment.
TEST_F(DeviceCheckerTest, StackOverflowReachesTheHandlerFromEveryStackStart)
{
  const OrdinaryFaultCase overflow_to_handler{"", overflow, true, Earlier::Handler, earlier_handler_status, ""};
  for (stack_shift = 0; stack_shift < 4096; stack_shift += 16)
    EXPECT_EXIT(fault_as(overflow_to_handler), testing::ExitedWithCode(earlier_handler_status),
                "^earlier handler: fault\n$")
        << "stack shifted by " << stack_shift << " bytes";
  stack_shift = 0;
}

} // namespace
