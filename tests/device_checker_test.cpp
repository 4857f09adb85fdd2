// The device-memory checker: a kernel touching device memory it does not own
// stops the process with one line naming the kernel, the thread position, the
// address and the nearest allocation.
#include "report_pattern.h"
#include "runtime_state.h"
#include "stack_overflow.h"

#include <gtest/gtest.h>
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
                   std::uintptr_t allocation, std::size_t size)
{
  std::string text = std::string("cudart_emu: device memory fault in kernel store_ones, ") + position;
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

// A kernel's own launch is refused, so the outer one's checks stay in force:
// its stray store after it is stopped with the outer kernel's line.
TEST_F(DeviceCheckerTest, ALaunchFromAKernelLeavesItsChecksInForce)
{
  static char* device;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 64), cudaSuccess);
  const auto nesting = [](const void*) {
    cudaConfigureCall(dim3(1), dim3(1), 0, 0);
    cudaLaunch(reinterpret_cast<const char*>(&store_stub));
    cudaEmuDeviceBase[reinterpret_cast<std::uintptr_t>(device) - 1] = 0;
  };
  __cudaRegisterFunction(__cudaRegisterFatBinary(nullptr), reinterpret_cast<const char*>(&register_store),
                         reinterpret_cast<char*>(+nesting), "nesting", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, 0), cudaSuccess);
  EXPECT_EXIT(cudaLaunch(reinterpret_cast<const char*>(&register_store)), stopped_by_checker,
              "^cudart_emu: device memory fault in kernel nesting, block \\(0, 0, 0\\) thread \\(0, 0, 0\\): ");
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

void store_to_a_freed_allocation()
{
  void* device = nullptr;
  if (cudaMalloc(&device, 64) != cudaSuccess || cudaFree(device) != cudaSuccess)
    std::abort();
  *reinterpret_cast<volatile float*>(cudaEmuDeviceBase + reinterpret_cast<std::uintptr_t>(device)) = 1.0f;
}

void raise_segv()
{
  raise(SIGSEGV);
}

void kill_with_segv()
{
  kill(getpid(), SIGSEGV);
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

constexpr int earlier_handler_status = 3;

void earlier_handler(int, siginfo_t* info, void*)
{
  const char* text = info->si_code <= 0 ? "earlier handler: sent\n" : "earlier handler: fault\n";
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0)
    _exit(1);
  _exit(earlier_handler_status);
}

struct OrdinaryFaultCase {
  const char* name;
  void (*action)();
  bool in_kernel;       // during a launch, else after one
  bool earlier_handler; // on an alternate stack; else the default action
  const char* expected; // the earlier handler's line
};

class OrdinaryFaultTest : public DeviceCheckerTest, public testing::WithParamInterface<OrdinaryFaultCase> {};

// Sets up the earlier disposition, installs the checker with a launch, then acts.
void fault_as(const OrdinaryFaultCase& c)
{
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (c.earlier_handler) {
    static char alternate_stack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    if (sigaltstack(&stack, nullptr) != 0)
      std::abort();
    action.sa_sigaction = earlier_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  } else {
    action.sa_handler = SIG_DFL;
  }
  if (sigaction(SIGSEGV, &action, nullptr) != 0)
    std::abort();

  void** module = __cudaRegisterFatBinary(nullptr);
  __cudaRegisterFunction(module, reinterpret_cast<const char*>(&run_action_stub),
                         reinterpret_cast<char*>(&run_action_entry), "run_action", -1, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
  void* device = nullptr;
  if (cudaMalloc(&device, 64) != cudaSuccess)
    std::abort();
  kernel_action = c.in_kernel ? c.action : [] {};
  if (cudaConfigureCall(dim3(1), dim3(1), 0, 0) != cudaSuccess ||
      cudaLaunch(reinterpret_cast<const char*>(&run_action_stub)) != cudaSuccess)
    std::abort();
  if (!c.in_kernel)
    c.action();
  std::fputs("carried on\n", stderr);
  std::exit(0);
}

// Death by the default action says nothing, but for the emulator's own report
// of the signal its guest did not catch.
#ifdef INTEGRAL_EMULATOR
constexpr const char* silent_death = "^qemu: uncaught target signal 11 [^\n]*\n$";
#else
constexpr const char* silent_death = "^$";
#endif

TEST_P(OrdinaryFaultTest, EndsAsWithoutTheChecker)
{
  const OrdinaryFaultCase& c = GetParam();
  if (c.earlier_handler)
    EXPECT_EXIT(fault_as(c), testing::ExitedWithCode(earlier_handler_status), c.expected);
  else
    EXPECT_EXIT(fault_as(c), testing::KilledBySignal(SIGSEGV), silent_death);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OrdinaryFaultTest,
    testing::Values(
        OrdinaryFaultCase{"no_access_in_kernel", store_to_a_page_without_access, true, false, ""},
        OrdinaryFaultCase{"no_access_in_kernel_to_handler", store_to_a_page_without_access, true, true,
                          "^earlier handler: fault\n$"},
        OrdinaryFaultCase{"freed_after_launch", store_to_a_freed_allocation, false, false, ""},
        OrdinaryFaultCase{"raise_in_kernel", raise_segv, true, false, ""},
        OrdinaryFaultCase{"raise_after_launch", raise_segv, false, false, ""},
        OrdinaryFaultCase{"kill_after_launch", kill_with_segv, false, false, ""},
        OrdinaryFaultCase{"kill_in_kernel_to_handler", kill_with_segv, true, true, "^earlier handler: sent\n$"},
        OrdinaryFaultCase{"stack_overflow_in_kernel", overflow, true, false, ""},
        OrdinaryFaultCase{"stack_overflow_in_kernel_to_handler", overflow, true, true, "^earlier handler: fault\n$"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The overflow reaches the earlier handler from every start of the stack
// within a page, in the steps of its alignment.
TEST_F(DeviceCheckerTest, StackOverflowReachesTheHandlerFromEveryStackStart)
{
  const OrdinaryFaultCase overflow_to_handler{"", overflow, true, true, ""};
  for (stack_shift = 0; stack_shift < 4096; stack_shift += 16)
    EXPECT_EXIT(fault_as(overflow_to_handler), testing::ExitedWithCode(earlier_handler_status),
                "^earlier handler: fault\n$")
        << "stack shifted by " << stack_shift << " bytes";
  stack_shift = 0;
}

} // namespace
