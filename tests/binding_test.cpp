// The binding against a recording stand-in for the runtime: what it registers,
// what it places in the argument block, and what it does when a call fails.
#include "calc.h"
#include "calc_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds every argument of one __cudaRegisterFunction call; the name is copied into a std::string
// so the record keeps it after the call returns.
struct Registration {
  void** module;
  const char* key;
  char* entry;
  std::string name;
  int thread_limit;
  uint3* tid;
  uint3* bid;
  dim3* bdim;
  dim3* gdim;
  int* wsize;
};

// Its address is the module handle the fake __cudaRegisterFatBinary returns, so tests can check
// that registration and unregistration both use that handle.
void* fake_module_cell = nullptr;
// reset_fake leaves this alone: the registration happens once, before any test runs, and each test
// reads that single record.
std::vector<Registration> registrations;
std::vector<std::string> calls;
// Filled with 0xEE so that any byte cudaSetupArgument never wrote can be recognised, such as byte
// 8 after the two 4-byte arguments.
std::array<unsigned char, 256> argument_block{};
// Picked by setup_calls % 2, so [0] gives the result of the first, third and later odd calls, and
// [1] gives the result of the even ones.
cudaError_t setup_status[2] = {cudaSuccess, cudaSuccess};
int setup_calls = 0;
const char* launched_key = nullptr;

void reset_fake()
{
  calls.clear();
  argument_block.fill(0xEE);
  setup_status[0] = setup_status[1] = cudaSuccess;
  setup_calls = 0;
  launched_key = nullptr;
}

} // namespace

extern "C" {

void** __cudaRegisterFatBinary(void* image)
{
  calls.push_back(image == nullptr ? "register module (no image)" : "register module");
  return &fake_module_cell;
}

void __cudaUnregisterFatBinary(void** handle)
{
  // Prints instead of recording, because this runs while the process exits, after every check; the
  // death test matches the printed text.
  std::fputs(handle == &fake_module_cell ? "unregistered the module\n" : "unregistered a stranger\n", stderr);
}

void __cudaRegisterFunction(void** module, const char* key, char* entry, const char* name, int thread_limit, uint3* tid,
                            uint3* bid, dim3* bdim, dim3* gdim, int* wsize)
{
  registrations.push_back({module, key, entry, name, thread_limit, tid, bid, bdim, gdim, wsize});
}

cudaError_t cudaSetupArgument(const void* arg, size_t size, size_t offset)
{
  calls.push_back("setup " + std::to_string(size) + "@" + std::to_string(offset));
  // With setup_status[1] set to an error, the first call (offset 0) succeeds and the second
  // (offset 4) fails.
  const cudaError_t status = setup_status[setup_calls++ % 2];
  // A failed placement writes nothing, so the block keeps its 0xEE bytes.
  if (status == cudaSuccess)
    std::memcpy(argument_block.data() + offset, arg, size);
  return status;
}

cudaError_t cudaLaunch(const char* entry)
{
  calls.push_back("launch");
  launched_key = entry;
  return cudaSuccess;
}

// The stand-in's device memory: device address 0x100 holds four floats.
alignas(float) char device_memory[0x100 + 4 * sizeof(float)];
// Device address 0x100 means device_memory + 0x100, which is where
// DeviceEntryRunsCalcOnTheTranslatedAddress puts its floats.
char* cudaEmuDeviceBase = device_memory;

} // extern "C"

namespace {

float* device_pointer(unsigned address)
{
  // Builds a pointer whose value is the 32-bit device address; here it only reaches calc_stub, and
  // the fake launch runs no kernel.
  return reinterpret_cast<float*>(static_cast<std::uintptr_t>(address));
}

TEST(BindingTest, RegistersCalcBeforeMain)
{
  ASSERT_EQ(registrations.size(), 1u);
  const Registration& r = registrations[0];
  EXPECT_EQ(r.module, &fake_module_cell);
  EXPECT_EQ(r.key, reinterpret_cast<const char*>(&calc_stub));
  EXPECT_EQ(r.entry, reinterpret_cast<char*>(&calc_entry));
  EXPECT_EQ(r.name, "_Z4calcPfi");
  EXPECT_EQ(r.thread_limit, -1);
  EXPECT_EQ(r.tid, &threadIdx);
  EXPECT_EQ(r.bid, &blockIdx);
  EXPECT_EQ(r.bdim, &blockDim);
  EXPECT_EQ(r.gdim, &gridDim);
  EXPECT_EQ(r.wsize, &warpSize);
}

TEST(BindingTest, PlacesAddressAndCountThenLaunchesByItsKey)
{
  reset_fake();
  // 0x12345600 and 10000 (0x2710) each take 4 bytes, at offsets 0 and 4.
  calc_stub(device_pointer(0x12345600u), 10000);
  EXPECT_EQ(calls, (std::vector<std::string>{"setup 4@0", "setup 4@4", "launch"}));
  // The block holds the host's byte order.
  const unsigned char little_endian[8] = {0x00, 0x56, 0x34, 0x12, 0x10, 0x27, 0x00, 0x00};
  const unsigned char big_endian[8] = {0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x27, 0x10};
  const unsigned char* expected = std::endian::native == std::endian::little ? little_endian : big_endian;
  EXPECT_EQ(std::memcmp(argument_block.data(), expected, 8), 0);
  EXPECT_EQ(argument_block[8], 0xEE); // nothing past the 8 bytes
  EXPECT_EQ(launched_key, reinterpret_cast<const char*>(&calc_stub));
}

TEST(BindingTest, FailedPlacementEndsTheLaunchFunction)
{
  reset_fake();
  // If the first placement fails, nothing else is placed and nothing is launched.
  setup_status[0] = cudaErrorInvalidValue;
  calc_stub(device_pointer(0x100), 10000);
  EXPECT_EQ(calls, (std::vector<std::string>{"setup 4@0"}));

  reset_fake();
  setup_status[1] = cudaErrorInvalidValue;
  calc_stub(device_pointer(0x100), 10000);
  EXPECT_EQ(calls, (std::vector<std::string>{"setup 4@0", "setup 4@4"}));
}

TEST(BindingTest, DeviceEntryRunsCalcOnTheTranslatedAddress)
{
  // a = 0x100, n = 2, in the host's byte order as the runtime places them.
  const std::uint32_t address = 0x100;
  const std::int32_t n = 2;
  unsigned char block[8];
  std::memcpy(block, &address, 4);
  std::memcpy(block + 4, &n, 4);
  float* memory = reinterpret_cast<float*>(device_memory + 0x100);
  memory[0] = memory[1] = memory[2] = 1.0f;
  // The context written where the binding registered it, as the runtime does.
  ASSERT_EQ(registrations.size(), 1u);
  *registrations[0].bdim = dim3(4, 1, 1);
  *registrations[0].bid = uint3{0, 0, 0};
  // Four threads against n = 2: threads 0 and 1 each change one element, and threads 2 and 3 are
  // at or past n and leave memory alone.
  for (unsigned t = 0; t < 4; ++t) {
    *registrations[0].tid = uint3{t, 0, 0};
    calc_entry(block);
  }
  // 4 / (1 * 1 + 1) = 2, so each element was transformed exactly once.
  EXPECT_EQ(memory[0], 2.0f);
  EXPECT_EQ(memory[1], 2.0f);
  EXPECT_EQ(memory[2], 1.0f); // past n
}

TEST(BindingDeathTest, UnregistersTheModuleOnceAtExit)
{
  // std::exit runs the exit-time teardown, where the module is unregistered; StrEq allows exactly
  // one line, so a second unregistration or a different handle fails the test.
  EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), testing::StrEq("unregistered the module\n"));
}

} // namespace
