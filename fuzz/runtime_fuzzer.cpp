// Drives the emulated runtime with a sequence of its calls decoded from the
// input and checks each against a model of what the call must do: the status
// it returns, what it changes, and that a refused call changes nothing a later
// call can see (allocations, their bytes, the configuration and its arguments,
// the registered kernels, the last error).
#include "runtime_state.h"
#include "test_kernel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// A choice among n, from one byte of the input while n is at most 256; the
// first once the input runs out.
unsigned choice(FuzzedDataProvider& in, std::size_t n)
{
  // Requires n of at least 1, as every caller passes. Worked example with one input byte of 7 and
  // n = 5: the provider reduces the byte modulo the range size, so the choice is 7 % 5 = 2.
  return static_cast<unsigned>(in.ConsumeIntegralInRange<std::size_t>(0, n - 1));
}

// Aborts rather than returning, so the fuzzer records the input as a crash. The message and
// `detail` come first so the crash report says which check failed and on what value.
void require(bool condition, const char* what, long detail = 0)
{
  if (!condition) {
    std::fprintf(stderr, "runtime_fuzzer: %s (%ld)\n", what, detail);
    std::abort();
  }
}

// Only the addresses of these functions matter; they serve as kernel keys. store_stub is bound to
// store_entry by register_test_kernel, while never_registered_stub only appears in an incomplete
// registration.
void store_stub() {}
void never_registered_stub() {}

// From inside a kernel every runtime call is refused and changes nothing;
// `call` (1 to 8) picks one made with arguments that would change what the
// model holds, were it carried out.
constexpr std::uint32_t runtime_calls = 9;
// `address` is the kernel's first argument word, so the pointer built from it names a live
// allocation whenever the launch stored anything.
void call_the_runtime(std::uint32_t call, std::uint32_t address)
{
  void* device = reinterpret_cast<void*>(std::uintptr_t{address});
  void* allocated = nullptr;
  // Starts as the refusal status, so case 8, which yields no status, passes the final check once
  // registration has returned null.
  cudaError_t status = cudaErrorNotPermitted;
  switch (call) {
  case 1:
    // Were it carried out, `allocated` would become non-null and the model would lack an
    // allocation.
    status = cudaMalloc(&allocated, 64);
    break;
  case 2:
    status = cudaFree(device);
    break;
  case 3:
    // Copies one byte of `address` onto the device, which would change bytes the model's shadow
    // holds.
    status = cudaMemcpy(device, &address, 1, cudaMemcpyHostToDevice);
    break;
  case 4:
    status = cudaConfigureCall(dim3(1), dim3(1), 0, 0);
    break;
  case 5:
    // Would overwrite the start of the argument block that the running launch read its words from.
    status = cudaSetupArgument(&address, sizeof address, 0);
    break;
  case 6:
    status = cudaLaunch(kernel_key(store_stub));
    break;
  case 7:
    // Would clear the recorded error if it ran; instead it must be refused too, which op_launch
    // models by recording cudaErrorNotPermitted.
    status = cudaGetLastError();
    break;
  default:
    // Registration returns a handle, not a status, so a refusal shows as a null handle.
    require(__cudaRegisterFatBinary(nullptr) == nullptr, "a kernel registered a module");
    break;
  }
  require(status == cudaErrorNotPermitted && allocated == nullptr, "a kernel's runtime call was not refused", call);
}

// The kernel: arguments [address][count][tag][call], 32 bits each; position i
// below count stores tag ^ i as the i-th 32-bit word at address, and the first
// one makes the runtime call `call % runtime_calls` (0: none).
void store_entry(const void* block)
{
  // Copied into an array, so the argument block needs no particular alignment.
  std::uint32_t words[4];
  std::memcpy(words, block, sizeof words);
  const std::uint64_t i = launch_ordinal();
  // Positions at or past the count store nothing. op_launch makes sure the count's words fit
  // inside the allocation before it launches.
  if (i < words[1]) {
    const std::uint32_t value = words[2] ^ static_cast<std::uint32_t>(i);
    std::memcpy(cudaEmuDeviceBase + words[0] + 4 * i, &value, 4);
  }
  // Only position 0 calls, so the runtime sees one call per launch, whatever the grid.
  if (i == 0 && words[3] % runtime_calls != 0)
    call_the_runtime(words[3] % runtime_calls, words[0]);
}

// What the runtime must hold, as the model sees it.
constexpr std::size_t device_memory = std::size_t{256} << 20;
// The largest single allocation op_malloc asks for on purpose. Page-count sizes reach one byte
// more, 64 * 4096 + 1.
constexpr std::size_t largest_modelled = std::size_t{256} << 10;
// Launches with more thread positions than this are skipped, keeping each input fast.
constexpr std::uint64_t affordable_positions = 1 << 14;
// Twice the largest allocation plus a page, so a host offset of up to 255 plus any accepted count
// stays inside each buffer.
constexpr std::size_t host_buffer_size = 2 * largest_modelled + 4096;

// Shadow of each live allocation: its device address and the bytes the runtime must hold there.
std::map<std::uint32_t, std::vector<std::uint8_t>> live;
// Addresses freed and not handed out again, so later calls can name dead allocations.
std::vector<std::uint32_t> freed;
bool configured = false;
dim3 grid, block;
// Mirrors the 256-byte argument block, zeroed by each accepted configuration.
std::uint8_t arguments[256];
bool end_placement = false; // CUDART_EMU_CHECK=end: allocations end at a page's end
void** module = nullptr;
// The error cudaGetLastError must report next, kept the way the runtime keeps it.
cudaError_t last_error = cudaSuccess;
std::vector<std::uint8_t> host_a(host_buffer_size), host_b(host_buffer_size);

// Rounds up to whole pages, for example 4097 bytes to 8192 and 4096 to 4096.
std::size_t page_span(std::size_t size)
{
  return (size + 4095) / 4096 * 4096;
}

// Page-rounded total of live allocations. A request larger than what remains of device_memory
// cannot fit wherever the runtime places it.
std::size_t committed()
{
  std::size_t total = 0;
  for (const auto& [address, bytes] : live)
    total += page_span(bytes.size());
  return total;
}

// Every non-success status, expected or not, becomes the model's last error, as the runtime
// records its refusals.
void expect(cudaError_t status, cudaError_t expected, const char* call)
{
  if (status != expected)
    std::fprintf(stderr, "runtime_fuzzer: %s returned %d, expected %d\n", call, status, expected);
  require(status == expected, call, status);
  if (status != cudaSuccess)
    last_error = status;
}

// Device addresses the input can name: live ones with an offset, freed ones,
// null, or any 32-bit value.
std::uint64_t pick_device(FuzzedDataProvider& in)
{
  // Mode 1 picks the last byte, mode 2 one past the end, and mode 3 up to seven bytes past it.
  // These can exceed 32 bits when an allocation ends near UINT32_MAX, hence the 64-bit result.
  const unsigned how = choice(in, 5);
  if (how == 0 && !live.empty()) {
    auto it = live.begin();
    std::advance(it, choice(in, live.size()));
    const std::uint32_t mode = choice(in, 4);
    const std::size_t size = it->second.size();
    const std::uint64_t offset = mode == 0   ? 0
                                 : mode == 1 ? size - 1
                                 : mode == 2 ? size
                                             : in.ConsumeIntegral<std::uint32_t>() % (size + 8);
    return it->first + offset;
  }
  if (how == 1 && !freed.empty())
    return freed[choice(in, freed.size())];
  if (how == 2)
    return 0;
  if (how == 3)
    return in.ConsumeIntegral<std::uint32_t>();
  // The branches above fall through to here when their set is empty, and choice 4 always lands
  // here.
  return live.empty() ? in.ConsumeIntegral<std::uint32_t>() : live.begin()->first;
}

// The live allocation holding the device address, if any.
std::map<std::uint32_t, std::vector<std::uint8_t>>::iterator holder(std::uint64_t address)
{
  // The key is truncated, so an address above 32 bits is rejected before the match is used. Worked
  // example with one allocation at 0x1000 of 64 bytes: 0x103F is held by it, while 0x1040 gives an
  // offset of 64, not below 64, so no holder.
  auto it = live.upper_bound(static_cast<std::uint32_t>(address));
  if (address > UINT32_MAX || it == live.begin())
    return live.end();
  --it;
  return address - it->first < it->second.size() ? it : live.end();
}

std::size_t pick_count(FuzzedDataProvider& in, std::size_t room)
{
  // Concentrates on the boundary (room and room + 1) and on counts whose additions overflow
  // (SIZE_MAX).
  switch (choice(in, 5)) {
  case 0:
    return 0;
  case 1:
    return room;
  case 2:
    return room + 1;
  case 3:
    return in.ConsumeIntegral<std::uint32_t>() % 512;
  default:
    return choice(in, 2) ? SIZE_MAX : in.ConsumeIntegral<std::uint32_t>();
  }
}

void op_malloc(FuzzedDataProvider& in)
{
  std::size_t size = 0;
  switch (choice(in, 5)) {
  case 0:
    size = choice(in, 65);
    break;
  case 1:
    size = in.ConsumeIntegral<std::uint16_t>();
    break;
  case 2:
    size = (choice(in, 64) + std::size_t{1}) * 4096;
    // Worked example with choices 0 and 0: 1 * 4096 = 4096, then 4095.
    size = size + choice(in, 3) - 1; // a page count, then one byte less, as many or one more
    break;
  case 3:
    size = largest_modelled;
    break;
  default:
    size = device_memory + 1 + in.ConsumeIntegral<std::uint32_t>(); // never fits
    break;
  }
  // One time in 16, passes a null result pointer, which must be refused whatever the size.
  if (choice(in, 16) == 0) {
    expect(cudaMalloc(nullptr, size), cudaErrorInvalidValue, "cudaMalloc(nullptr)");
    return;
  }
  // A refused call must leave the caller's pointer as it was, which the sentinel detects.
  void* const sentinel = reinterpret_cast<void*>(std::uintptr_t{0xDEADBEEF});
  void* device = sentinel;
  const cudaError_t status = cudaMalloc(&device, size);
  // Size 0 succeeds with a null pointer and adds nothing to the model.
  if (size == 0) {
    expect(status, cudaSuccess, "cudaMalloc(0)");
    require(device == nullptr, "cudaMalloc(0) gives null");
    return;
  }
  if (size > device_memory - committed()) {
    expect(status, cudaErrorMemoryAllocation, "cudaMalloc past the memory");
    require(device == sentinel, "refused cudaMalloc wrote its result");
    return;
  }
  // Enough pages remain in total but may not be contiguous, so the runtime may refuse. expect is
  // bypassed, so the error is recorded here.
  if (status == cudaErrorMemoryAllocation) { // no gap large enough: allowed
    last_error = status;
    require(device == sentinel, "refused cudaMalloc wrote its result");
    return;
  }
  expect(status, cudaSuccess, "cudaMalloc");
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(device);
  // With end placement the allocation's end must fall on a page boundary; otherwise its start must
  // be 256-aligned. Either way it must end within 32 bits.
  require(address != 0 && (end_placement ? (address + size) % 4096 == 0 : address % 256 == 0) &&
              address + size <= UINT32_MAX,
          "bad device address", long(address));
  auto next = live.lower_bound(static_cast<std::uint32_t>(address));
  require(next == live.end() || address + size <= next->first, "allocation overlaps the next one");
  require(next == live.begin() || std::prev(next)->first + std::prev(next)->second.size() <= address,
          "allocation overlaps the previous one");
  std::vector<std::uint8_t> bytes(size);
  // New memory need not be zeroed, so the shadow starts from whatever the runtime returns.
  expect(cudaMemcpy(bytes.data(), device, size, cudaMemcpyDeviceToHost), cudaSuccess, "read of a new allocation");
  live.emplace(static_cast<std::uint32_t>(address), std::move(bytes));
  // A reused address is live again and no longer counts as freed.
  std::erase(freed, static_cast<std::uint32_t>(address));
}

void op_free(FuzzedDataProvider& in)
{
  const std::uint64_t address = pick_device(in);
  // Looked up before the call. The truncated key alone does not decide, since an address above 32
  // bits must still be refused.
  const auto found = live.find(static_cast<std::uint32_t>(address));
  const cudaError_t status = cudaFree(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
  if (address == 0) {
    expect(status, cudaSuccess, "cudaFree(nullptr)");
  } else if (address <= UINT32_MAX && found != live.end()) {
    expect(status, cudaSuccess, "cudaFree");
    live.erase(found);
    freed.push_back(static_cast<std::uint32_t>(address));
  } else {
    expect(status, cudaErrorInvalidDevicePointer, "cudaFree of no allocation");
  }
}

void op_memcpy(FuzzedDataProvider& in)
{
  const int kind_choice = static_cast<int>(choice(in, 6));
  // Choices 0 to 3 are the four directions the flags below name. Choice 4 gives 4 and choice 5
  // gives -1; both leave every flag false and are expected as a bad direction.
  const cudaMemcpyKind kind = static_cast<cudaMemcpyKind>(kind_choice < 4 ? kind_choice : kind_choice == 4 ? 4 : -1);
  const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  const bool host_only = kind == cudaMemcpyHostToHost;

  // Host sides point into buffers large enough for any copy the model allows.
  const std::size_t host_offset = in.ConsumeIntegral<std::uint8_t>();
  const bool null_host = choice(in, 8) == 0;
  std::uint64_t dst = dst_device ? pick_device(in) : 0;
  std::uint64_t src = src_device ? pick_device(in) : 0;
  auto dst_at = dst_device ? holder(dst) : live.end();
  auto src_at = src_device ? holder(src) : live.end();
  // The room is measured from the device side, destination first, so pick_count can aim at its
  // exact end.
  std::size_t room = host_buffer_size - 256;
  if (dst_at != live.end())
    room = dst_at->second.size() - (dst - dst_at->first);
  else if (src_at != live.end())
    room = src_at->second.size() - (src - src_at->first);
  std::size_t count = pick_count(in, room);
  if (host_only && count > host_buffer_size - 256)
    count = host_buffer_size - 256; // the runtime trusts host ranges
  std::uint8_t* host_dst = null_host && !dst_device ? nullptr : host_a.data() + host_offset;
  const std::uint8_t* host_src = null_host && !src_device ? nullptr : host_b.data() + host_offset;

  cudaError_t expected = cudaSuccess;
  // No holder means the pointer is invalid; a count past the holder's end means the value is
  // invalid.
  auto check_device = [&](std::uint64_t address, decltype(live)::iterator at) {
    if (at == live.end())
      return cudaErrorInvalidDevicePointer;
    return count > at->second.size() - (address - at->first) ? cudaErrorInvalidValue : cudaSuccess;
  };
  // Only the first failing check counts: direction, then destination, then source.
  if (!dst_device && !src_device && !host_only)
    expected = cudaErrorInvalidMemcpyDirection;
  else if (dst_device && check_device(dst, dst_at) != cudaSuccess)
    expected = check_device(dst, dst_at);
  else if (!dst_device && host_dst == nullptr && count > 0)
    expected = cudaErrorInvalidValue;
  else if (src_device && check_device(src, src_at) != cudaSuccess)
    expected = check_device(src, src_at);
  else if (!src_device && host_src == nullptr && count > 0)
    expected = cudaErrorInvalidValue;

  // Any host destination starts within the first 256 bytes, so this snapshot catches a refused
  // copy that wrote there.
  const std::vector<std::uint8_t> before(host_a.begin(), host_a.begin() + 1024);
  void* dst_pointer = dst_device ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(dst)) : host_dst;
  const void* src_pointer = src_device ? reinterpret_cast<const void*>(static_cast<std::uintptr_t>(src)) : host_src;
  expect(cudaMemcpy(dst_pointer, src_pointer, count, kind), expected, "cudaMemcpy");
  if (expected != cudaSuccess) {
    require(std::memcmp(before.data(), host_a.data(), before.size()) == 0, "refused cudaMemcpy wrote host memory");
    return;
  }
  // Device sides are read from and written to the shadows. memmove handles device-to-device copies
  // whose ranges overlap in one allocation.
  const std::uint8_t* from = src_device ? src_at->second.data() + (src - src_at->first) : host_src;
  std::uint8_t* to = dst_device ? dst_at->second.data() + (dst - dst_at->first) : nullptr;
  if (to != nullptr && count > 0)
    std::memmove(to, from, count);
  // A host destination holds the runtime's real output, so it must match the shadow or host source
  // byte for byte.
  if (!dst_device && count > 0)
    require(std::memcmp(host_dst, src_device ? from : host_src, count) == 0, "cudaMemcpy to host lost bytes");
}

// Worked example: block 16 x 32 x 2 has 1024 threads, more than 512, so it is refused. Grid z must
// be exactly 1, since 0 was refused above.
bool valid_configuration(dim3 g, dim3 b, std::size_t shared)
{
  if (b.x == 0 || b.y == 0 || b.z == 0 || g.x == 0 || g.y == 0 || g.z == 0)
    return false;
  if (b.x > 512 || b.y > 512 || b.z > 64 || std::uint64_t{b.x} * b.y * b.z > 512)
    return false;
  return g.x <= 65535 && g.y <= 65535 && g.z <= 1 && shared <= 16384;
}

// Produces 0 to 8, random values, powers of two up to 65536, and one more than each, straddling
// every limit valid_configuration checks.
unsigned pick_extent(FuzzedDataProvider& in)
{
  switch (choice(in, 4)) {
  case 0:
    return choice(in, 9);
  case 1:
    return in.ConsumeIntegral<std::uint32_t>();
  case 2:
    return 1u << (choice(in, 17));
  default:
    return (1u << (choice(in, 17))) + 1;
  }
}

void op_configure(FuzzedDataProvider& in)
{
  // One by one: the order in which the input is read is the order written.
  const unsigned grid_x = pick_extent(in);
  const unsigned grid_y = pick_extent(in);
  // Grid z is 0, 1 or 2, so only 1 is accepted.
  const dim3 g(grid_x, grid_y, choice(in, 3));
  const unsigned block_x = pick_extent(in);
  const unsigned block_y = pick_extent(in);
  const dim3 b(block_x, block_y, pick_extent(in));
  const std::size_t shared = choice(in, 2) ? 16384 + choice(in, 3) - 1 : in.ConsumeIntegral<std::uint32_t>();
  // A non-zero stream is expected to be refused only when the configuration itself is valid, since
  // that check comes first.
  const cudaStream_t stream = choice(in, 8) == 0 ? 1 : 0;
  const cudaError_t expected = !valid_configuration(g, b, shared) ? cudaErrorInvalidConfiguration
                               : stream != 0                      ? cudaErrorInvalidValue
                                                                  : cudaSuccess;
  expect(cudaConfigureCall(g, b, shared, stream), expected, "cudaConfigureCall");
  // A refused configuration leaves the previous one, and its arguments, in force.
  if (expected == cudaSuccess) {
    configured = true;
    grid = g;
    block = b;
    std::memset(arguments, 0, sizeof arguments);
  }
}

// Offsets and sizes cluster at the argument block's end, where refusals start.
std::size_t pick_offset(FuzzedDataProvider& in)
{
  switch (choice(in, 4)) {
  case 0:
    // 248 to 257 straddles the block's end at 256.
    return 248 + choice(in, 10);
  case 1:
    return in.ConsumeIntegral<std::uint8_t>();
  case 2:
    return in.ConsumeIntegral<std::uint16_t>() % 300;
  default:
    // Near SIZE_MAX, so offset + size would wrap if the runtime added them.
    return SIZE_MAX - in.ConsumeIntegral<std::uint8_t>();
  }
}

std::size_t pick_argument_size(FuzzedDataProvider& in, std::size_t offset)
{
  switch (choice(in, 4)) {
  case 0:
    // One byte short of the end, exactly to it, or one past it, for offsets up to 256.
    return 256 - offset + choice(in, 3) - 1;
  case 1:
    return choice(in, 9);
  case 2:
    return in.ConsumeIntegral<std::uint16_t>() % 300;
  default:
    return SIZE_MAX - in.ConsumeIntegral<std::uint8_t>();
  }
}

void op_setup_argument(FuzzedDataProvider& in)
{
  std::uint8_t bytes[300];
  std::size_t size = 0;
  std::size_t offset = 0;
  // Half the time, writes the four words store_entry reads at offset 0. The count is the
  // allocation's word count or one fewer, and the call is 0 to 8.
  if (choice(in, 2) == 0 && !live.empty()) {
    // The kernel's own arguments: a live allocation and a count of words.
    auto it = live.begin();
    std::advance(it, choice(in, live.size()));
    const std::uint32_t count = static_cast<std::uint32_t>(it->second.size() / 4 - choice(in, 2));
    const std::uint32_t tag = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t words[4] = {it->first, count, tag, choice(in, runtime_calls)};
    std::memcpy(bytes, words, sizeof words);
    size = sizeof words;
  } else {
    const std::uint8_t first = in.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<std::uint8_t>(first + 13 * i);
    offset = pick_offset(in);
    size = pick_argument_size(in, offset);
  }
  const bool null_argument = choice(in, 16) == 0;
  cudaError_t expected = cudaSuccess;
  if (!configured)
    expected = cudaErrorMissingConfiguration;
  else if (offset > 256 || size > 256 - offset || (null_argument && size > 0))
    expected = cudaErrorInvalidValue;
  expect(cudaSetupArgument(null_argument ? nullptr : bytes, size, offset), expected, "cudaSetupArgument");
  if (expected == cudaSuccess && size > 0)
    std::memcpy(arguments + offset, bytes, size);
}

void op_launch(FuzzedDataProvider& in)
{
  const unsigned which = choice(in, 4);
  // Choice 0 gives a key with no working registration, 1 gives null, and 2 or 3 give the
  // registered kernel.
  const char* entry = which == 0 ? kernel_key(never_registered_stub) : which == 1 ? nullptr : kernel_key(store_stub);
  cudaError_t expected = cudaSuccess;
  if (!configured)
    expected = cudaErrorMissingConfiguration;
  else if (entry != kernel_key(store_stub) || module == nullptr)
    expected = cudaErrorInvalidDeviceFunction;
  std::uint32_t words[4];
  std::memcpy(words, arguments, sizeof words);
  // Grid z is 1 in any accepted configuration. The 64-bit product, at most 65535 * 65535 * 512,
  // cannot overflow.
  const std::uint64_t positions = std::uint64_t{grid.x} * grid.y * block.x * block.y * block.z;
  const std::uint64_t stores = std::min<std::uint64_t>(words[1], positions);
  auto target = holder(words[0]);
  if (expected == cudaSuccess) {
    // Launch only what the model can afford and what stays in bounds: the
    // checker stops the process on any other store.
    if (positions > affordable_positions)
      return;
    // The launch goes ahead only when the words start exactly at a live allocation that holds
    // every store.
    if (stores > 0 && (target == live.end() || target->first != words[0] || 4 * stores > target->second.size()))
      return;
  }
  expect(cudaLaunch(entry), expected, "cudaLaunch");
  if (expected != cudaSuccess)
    return;
  // A launch uses up its configuration, so a later launch or argument needs a new
  // cudaConfigureCall.
  configured = false;
  const std::uint32_t call = words[3] % runtime_calls;
  if (call != 0 && call != 8) // refused inside the kernel and recorded; registration has no status
    last_error = cudaErrorNotPermitted;
  // Mirrors what store_entry writes, so verify_device can compare.
  for (std::uint64_t i = 0; i < stores; ++i) {
    const std::uint32_t value = words[2] ^ static_cast<std::uint32_t>(i);
    std::memcpy(target->second.data() + 4 * i, &value, 4);
  }
}

void op_register()
{
  // Registered at most once between resets.
  if (module != nullptr)
    return;
  module = __cudaRegisterFatBinary(nullptr);
  require(module != nullptr, "no module handle");
  // Incomplete registrations are ignored.
  __cudaRegisterFunction(module, nullptr, reinterpret_cast<char*>(&store_entry), "store", -1, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
  __cudaRegisterFunction(module, kernel_key(never_registered_stub), nullptr, "never", -1, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
  register_test_kernel(store_stub, store_entry, "store", module);
}

void op_unregister(FuzzedDataProvider& in)
{
  void* stranger = nullptr;
  if (choice(in, 2)) {
    // Points at a local, not a module handle, so the registered kernel stays usable.
    __cudaUnregisterFatBinary(&stranger); // not a module: ignored
  } else if (module != nullptr) {
    __cudaUnregisterFatBinary(module);
    // From here, launches expect cudaErrorInvalidDeviceFunction until op_register runs again.
    module = nullptr;
  }
}

void verify_device()
{
  std::vector<std::uint8_t> bytes;
  // Reads each live allocation back in full and compares it with the shadow.
  for (const auto& [address, shadow] : live) {
    bytes.assign(shadow.size(), 0);
    expect(cudaMemcpy(bytes.data(), reinterpret_cast<void*>(std::uintptr_t{address}), bytes.size(),
                      cudaMemcpyDeviceToHost),
           cudaSuccess, "read back");
    require(bytes == shadow, "device bytes differ from the model", long(address));
  }
}

void verify_last_error()
{
  // Reports the model's error once; the second call must then find it cleared.
  expect(cudaGetLastError(), last_error, "cudaGetLastError");
  last_error = cudaSuccess;
  require(cudaGetLastError() == cudaSuccess, "cudaGetLastError did not clear");
}

// Frees what the input left, then returns the runtime and the model to a
// fresh process's state, so that each input runs alone.
void reset()
{
  // Every live address was handed out by the runtime, so each free must succeed.
  for (const auto& [address, shadow] : live)
    expect(cudaFree(reinterpret_cast<void*>(std::uintptr_t{address})), cudaSuccess, "cudaFree at the end");
  cudart::reset_for_tests(0);
  live.clear();
  freed.clear();
  // The grid, block and arguments stay as they were, but cleared `configured` means none of them
  // is read again.
  configured = false;
  module = nullptr;
  last_error = cudaSuccess;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The first byte picks the checks, read at the runtime's first call; the
  // calls take their choices from the input's end.
  const char* const checks[] = {"", "end", "order", "end,order"};
  // An empty input takes the empty setting, with no checks.
  const unsigned check = size > 0 ? data[0] % 4u : 0;
  // Set before this input's first runtime call, since the settings are read at that call.
  setenv("CUDART_EMU_CHECK", checks[check], 1);
  // Values 1 and 3 include "end", so the model checks end placement.
  end_placement = check % 2 == 1;
  FuzzedDataProvider in(data, size);
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    // Choices 0 to 8 name operations; 9 checks the last error.
    switch (choice(in, 10)) {
    case 0:
      op_malloc(in);
      break;
    case 1:
      op_free(in);
      break;
    case 2:
      op_memcpy(in);
      break;
    case 3:
      op_configure(in);
      break;
    case 4:
      op_setup_argument(in);
      break;
    case 5:
      op_launch(in);
      break;
    case 6:
      op_register();
      break;
    case 7:
      op_unregister(in);
      break;
    case 8:
      verify_device();
      break;
    default:
      verify_last_error();
      break;
    }
  }
  // Runs the final checks even when the steps ran out, before reset() clears everything.
  verify_device();
  verify_last_error();
  reset();
  return 0;
}
