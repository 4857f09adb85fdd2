// CUDART_EMU_CHECK=order: a launch runs its positions in the launch order and
// then, from the same device memory, in reversed order; when the two leave
// different bytes, some position depended on another one's writes or on being
// run before or after it. The copy of the device's bytes lives only from a
// launch's start to its comparison.
#include "allocation_table.h"
#include "runtime_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every live allocation's bytes, back to back in address order.
unsigned char* copy = nullptr;

std::uint32_t word_at(const unsigned char* bytes)
{
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

} // namespace

namespace cudart {

bool keep_device_bytes()
{
  std::size_t total = 0;
  for (const auto& entry : live_allocations())
    total += entry.allocation.size;
  copy = static_cast<unsigned char*>(std::malloc(total > 0 ? total : 1));
  if (copy == nullptr)
    return false;
  unsigned char* at = copy;
  for (const auto& entry : live_allocations()) {
    std::memcpy(at, host_address(entry.address), entry.allocation.size);
    at += entry.allocation.size;
  }
  return true;
}

void trade_device_bytes()
{
  unsigned char* at = copy;
  for (const auto& entry : live_allocations()) {
    char* device = host_address(entry.address);
    std::swap_ranges(device, device + entry.allocation.size, reinterpret_cast<char*>(at));
    at += entry.allocation.size;
  }
}

OrderDifference compare_device_bytes()
{
  OrderDifference difference{};
  const unsigned char* at = copy;
  for (const auto& entry : live_allocations()) {
    const auto* device = reinterpret_cast<const unsigned char*>(host_address(entry.address));
    const std::size_t size = entry.allocation.size;
    if (std::memcmp(device, at, size) != 0) {
      const std::size_t offset = static_cast<std::size_t>(std::mismatch(device, device + size, at).first - device);
      difference = OrderDifference{true, entry.address, size, offset, size % 4 == 0, at[offset], device[offset]};
      if (difference.words) {
        difference.launched = word_at(at + offset / 4 * 4);
        difference.reversed = word_at(device + offset / 4 * 4);
      }
      break;
    }
    at += size;
  }
  if (difference.found) // back to the launch order's bytes
    trade_device_bytes();
  std::free(copy);
  copy = nullptr;
  return difference;
}

void report_order_difference(const char* kernel, const OrderDifference& difference)
{
  // Device memory is far below 4 GiB: an unsigned long holds every figure.
  const auto figure = [](std::size_t value) { return static_cast<unsigned long>(value); };
  char element[32] = "";
  if (difference.words)
    std::snprintf(element, sizeof element, " (element %lu)", figure(difference.offset / 4));
  const int digits = difference.words ? 8 : 2;
  std::fprintf(stderr,
               "cudart_emu: thread positions depend on their order in kernel %s: offset %lu%s of allocation 0x%08lx "
               "(%lu bytes) is 0x%0*lx in launch order, 0x%0*lx in reversed order\n",
               kernel, figure(difference.offset), element, figure(difference.allocation), figure(difference.size),
               digits, figure(difference.launched), digits, figure(difference.reversed));
  // What the program wrote so far is kept; its exit callbacks are not run.
  std::fflush(nullptr);
  std::_Exit(device_fault_exit_status);
}

} // namespace cudart
