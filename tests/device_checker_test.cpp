// The device-memory checker: a kernel touching device memory it does not own
// stops the process with one line naming the kernel, the thread position, the
// address and the nearest allocation.
#include "allocation_table.h"
#include "report_pattern.h"
#include "runtime_state.h"
#include "stack_overflow.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Store {
  std::uint32_t address; // of a float array
  std::int32_t first;
  std::int32_t count;
};

// Position i < count of the launch writes element first + i.
void store_entry(const void* block)
{
  Store store;
  std::memcpy(&store, block, sizeof store);
  float* a = reinterpret_cast<float*>(cudaEmuDeviceBase + store.address);
  const int i = static_cast<int>(block_index.x * block_extent.x + thread_index.x);
  if (i < store.count)
    a[store.first + i] = 1.0f;
}

void store_stub() {}

void launch_store(void* device, std::int32_t first, std::int32_t count)
{
  const Store arguments{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device)), first, count};
  if (launch_test_kernel(store_stub, dim3((static_cast<unsigned>(count) + 3) / 4), dim3(4), &arguments,
                         sizeof arguments) != cudaSuccess)
    std::abort();
}

void register_store()
{
  register_test_kernel(store_stub, store_entry, "store_ones");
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

enum class Relation { Before, PastTheEnd, Within, None };

// The report's text as a regular expression matching only it: the address,
// whether it lies outside device memory, and where against which allocation
// (none for Relation::None). Linux on s390x reports only the faulting page,
// and the report names the page.
std::string report(const char* position, std::uintptr_t address, Relation relation, bool live,
                   std::uintptr_t allocation, std::size_t size, bool outside = false,
                   const std::string& kernel = "store_ones")
{
  std::string text = "cudart_emu: device memory fault in kernel " + kernel + ", " + position;
  const std::string is = outside ? " is outside device memory," : " is";
#if defined(__s390__)
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::string words[] = {is + " before the start of", is + " past the end of", " overlaps"};
  text += ": page " + hex(address / page * page) + " (the platform reports no finer address)";
#else
  const std::int64_t offset = static_cast<std::int64_t>(address) - static_cast<std::int64_t>(allocation);
  const char* words[] = {", before the start, of", ", past the end, of", " of"};
  text += ": address " + hex(address);
#endif
  if (relation == Relation::None)
    return starting_with(text + (outside ? " is outside device memory\n" : ", no allocation on record\n"));
#if defined(__s390__)
  text += words[static_cast<int>(relation)];
#else
  text += (outside ? " is outside device memory, offset " : " is offset ") + std::to_string(offset) +
          words[static_cast<int>(relation)];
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

// A kernel's own launch is refused, so the outer one's checks stay in force:
// its stray store after it is stopped with the outer kernel's line.
TEST_F(DeviceCheckerTest, ALaunchFromAKernelLeavesItsChecksInForce)
{
  static char* device;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 64), cudaSuccess);
  const auto nesting = [](const void*) {
    cudaConfigureCall(dim3(1), dim3(1), 0, 0);
    cudaLaunch(kernel_key(store_stub));
    cudaEmuDeviceBase[reinterpret_cast<std::uintptr_t>(device) - 1] = 0;
  };
  register_test_kernel(register_store, +nesting, "nesting");
  EXPECT_EXIT(launch_test_kernel(register_store, dim3(1), dim3(1)), stopped_by_checker,
              "^cudart_emu: device memory fault in kernel nesting, block \\(0, 0, 0\\) thread \\(0, 0, 0\\): ");
}

std::uintptr_t address_of(const void* device)
{
  return reinterpret_cast<std::uintptr_t>(device);
}

std::int32_t floats(std::size_t bytes)
{
  return static_cast<std::int32_t>(bytes / sizeof(float));
}

const std::size_t page_bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
const std::size_t edge = cudart::region_edge;
constexpr const char* first_position = "block (0, 0, 0) thread (0, 0, 0)";

// A region with room for one page, the lowest and the highest allocation at once.
void* allocate_in_a_one_page_region()
{
  cudart::reset_for_tests(2 * edge + page_bytes);
  register_store();
  void* device = nullptr;
  if (cudaMalloc(&device, page_bytes) != cudaSuccess)
    std::abort();
  return device;
}

struct StrayCase {
  const char* name;
  std::size_t region; // the device region's size, 0 for the default one
  std::size_t bytes;  // allocated there
  bool freed;         // before the launch
  std::int32_t first; // the element the first position stores
  std::int32_t count; // positions storing
  Relation relation;
};

class StrayTest : public DeviceCheckerTest, public testing::WithParamInterface<StrayCase> {};

// The first position's store is the first stray, and the report names it.
TEST_P(StrayTest, IsStoppedAtTheFirstStore)
{
  const StrayCase& c = GetParam();
  cudart::reset_for_tests(c.region);
  register_store();
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, c.bytes), cudaSuccess);
  if (c.freed) {
    ASSERT_EQ(cudaFree(device), cudaSuccess);
  }
  const std::uintptr_t address = address_of(device);
  const std::uintptr_t stray = address + static_cast<std::uintptr_t>(std::intptr_t{c.first} * 4);
  EXPECT_EXIT(launch_store(device, c.first, c.count), stopped_by_checker,
              report(first_position, stray, c.relation, !c.freed, address, c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Strays, StrayTest,
                         testing::Values(StrayCase{"before_the_start", 0, 40000, false, -1, 8, Relation::Before},
                                         StrayCase{"freed", 0, 256, true, 0, 4, Relation::Within},
                                         // The allocator keeps the region's edges free: a kernel straying from the
                                         // lowest or the highest allocation into them is stopped, on every host. The
                                         // region's first byte and its last float.
                                         StrayCase{"region_first_byte", 2 * edge + page_bytes, page_bytes, false,
                                                   -floats(edge), 1, Relation::Before},
                                         StrayCase{"region_last_float", 2 * edge + page_bytes, page_bytes, false,
                                                   floats(page_bytes + edge) - 1, 1, Relation::PastTheEnd}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// On 64-bit hosts the runtime holds the 4 GiB from the device base: whatever
// device address a kernel forms, an access outside the allocations faults,
// outside device memory past the edges. An allocation within 1 MiB is named.
TEST_F(DeviceCheckerTest, StraysOutsideDeviceMemoryAreStopped)
{
  if (sizeof(void*) < 8)
    GTEST_SKIP() << "a 32-bit host has no room for the 4 GiB a kernel can reach";
  void* device = allocate_in_a_one_page_region();
  const std::uintptr_t address = address_of(device);
  EXPECT_EXIT(launch_store(device, -floats(edge) - 1, 1), stopped_by_checker,
              report(first_position, address - edge - 4, Relation::Before, true, address, page_bytes, true));
  EXPECT_EXIT(launch_store(device, floats(page_bytes + edge + 8192), 1), stopped_by_checker,
              report(first_position, address + page_bytes + edge + 8192, Relation::PastTheEnd, true, address,
                     page_bytes, true));
  // Null, the top of the 32-bit range, and 2 GiB away from the allocation.
  for (const std::uintptr_t stray : {std::uintptr_t{0}, std::uintptr_t{0xfffffffc},
                                     static_cast<std::uintptr_t>(std::uint32_t(address + 0x80000000u))})
    EXPECT_EXIT(launch_store(reinterpret_cast<void*>(stray), 0, 1), stopped_by_checker,
                report(first_position, stray, Relation::None, false, 0, 0, true))
        << hex(stray);
}

// Stores through the device address as it is, not through the device base: a
// kernel taking a device address for a host one.
void raw_store_entry(const void* block)
{
  std::uint32_t address = 0;
  std::memcpy(&address, block, 4);
  *reinterpret_cast<volatile float*>(static_cast<std::uintptr_t>(address)) = 1.0f;
}

void raw_store_stub() {}

void launch_raw_store(void* device)
{
  register_test_kernel(raw_store_stub, raw_store_entry, "raw_store");
  const std::uint32_t address = static_cast<std::uint32_t>(address_of(device));
  if (launch_test_kernel(raw_store_stub, dim3(1), dim3(1), &address, sizeof address) != cudaSuccess)
    std::abort();
}

// On 64-bit hosts no device address is a usable host address, in a program
// linked without PIE too, whose own memory lies at low addresses: the runtime
// holds the range of device addresses, so nothing else is mapped there, and a
// store through a device address faults; in a kernel the checker stops it.
TEST_F(DeviceCheckerTest, ADeviceAddressIsNoHostAddress)
{
  if (sizeof(void*) < 8)
    GTEST_SKIP() << "a 32-bit host has no room to hold the range of device addresses";
  void* first = nullptr;
  void* filler = nullptr;
  void* far = nullptr;
  ASSERT_EQ(cudaMalloc(&first, 64), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&filler, std::size_t{128} << 20), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&far, 64), cudaSuccess);
  for (void* device : {first, far}) {
    char* at = static_cast<char*>(device) - address_of(device) % page_bytes;
    void* got = mmap(at, page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(got, at) << "nothing held the page_bytes of " << hex(address_of(device));
    if (got != MAP_FAILED)
      munmap(got, page_bytes);
    EXPECT_DEATH(*static_cast<volatile float*>(device) = 1.0f, "");
  }
  EXPECT_EXIT(launch_raw_store(far), stopped_by_checker,
              report(first_position, address_of(far), Relation::Within, true, address_of(far), 64, false, "raw_store"));
}

struct FreedRecordCase {
  const char* name;
  std::size_t region_pages;             // besides the edges
  std::vector<std::size_t> freed_pages; // allocated in turn, then freed
  std::size_t live_pages;               // then allocated where the first was, the allocator wrapped around
};

class FreedRecordTest : public DeviceCheckerTest, public testing::WithParamInterface<FreedRecordCase> {};

// A freed allocation's record goes once a live one takes its pages or its
// guard pages: a fault one past the live one's end names it, not a freed one.
TEST_P(FreedRecordTest, IsForgottenWhereALiveAllocationLies)
{
  const FreedRecordCase& c = GetParam();
  cudart::reset_for_tests(2 * edge + c.region_pages * page_bytes);
  register_store();
  std::vector<void*> freed;
  for (std::size_t pages : c.freed_pages) {
    freed.push_back(nullptr);
    ASSERT_EQ(cudaMalloc(&freed.back(), pages * page_bytes), cudaSuccess);
  }
  for (void* device : freed)
    ASSERT_EQ(cudaFree(device), cudaSuccess);
  void* live = nullptr;
  ASSERT_EQ(cudaMalloc(&live, c.live_pages * page_bytes), cudaSuccess);
  ASSERT_EQ(live, freed.front());
  const std::uintptr_t address = address_of(live);
  EXPECT_EXIT(launch_store(live, floats(c.live_pages * page_bytes), 1), stopped_by_checker,
              report(first_position, address + c.live_pages * page_bytes, Relation::PastTheEnd, true, address,
                     c.live_pages * page_bytes));
}

// One past the live allocation's end: in a freed one's second page, in a
// freed one lying in the guard page after it.
INSTANTIATE_TEST_SUITE_P(Records, FreedRecordTest,
                         testing::Values(FreedRecordCase{"pages", 3, {2}, 1}, FreedRecordCase{"guard", 4, {1, 1}, 2}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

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
  register_test_kernel(store_stub, store_entry, c.name);
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 256), cudaSuccess);
  ASSERT_EQ(cudaFree(device), cudaSuccess);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  EXPECT_EXIT(
      launch_store(device, 0, 4), stopped_by_checker,
      report("block (0, 0, 0) thread (0, 0, 0)", address, Relation::Within, false, address, 256, false, c.shown) + "$");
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
  // The stack ends at its size limit, 8 MiB or more: a lower limit ends it
  // with the same fault after a fraction of the pages, which is most of this
  // test's time. qemu-user keeps its guest stack's fixed size and guard page.
  constexpr rlim_t stack_limit = 1 << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0)
    std::abort();
  if (limit.rlim_cur > stack_limit) {
    limit.rlim_cur = stack_limit;
    if (setrlimit(RLIMIT_STACK, &limit) != 0)
      std::abort();
  }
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
  if (launch_test_kernel(run_action_stub, dim3(1), dim3(1)) != cudaSuccess)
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
  // Out of the launch, the host's runtime calls are made again.
  void* device = nullptr;
  if (cudaMalloc(&device, 64) != cudaSuccess)
    std::abort();
  store_to_a_freed_allocation();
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

  register_test_kernel(run_action_stub, run_action_entry, "run_action");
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
