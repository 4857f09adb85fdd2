// CUDART_EMU_CHECK=order (docs/runtime.md). The copy holds each allocation's
// pages whole: a kernel reaches the rest of its pages without a fault.
#include "allocation_table.h"
#include "runtime_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every live allocation's pages, back to back in address order.
unsigned char* copy = nullptr;

// The host address of an allocation's first page.
unsigned char* pages(const cudart::AllocationTable::Entry& entry)
{
  return reinterpret_cast<unsigned char*>(cudart::host_address(entry.first_page()));
}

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
    total += entry.allocation.span;
  copy = static_cast<unsigned char*>(std::malloc(total > 0 ? total : 1));
  if (copy == nullptr)
    return false;
  unsigned char* at = copy;
  for (const auto& entry : live_allocations()) {
    std::memcpy(at, pages(entry), entry.allocation.span);
    at += entry.allocation.span;
  }
  return true;
}

void trade_device_bytes()
{
  unsigned char* at = copy;
  for (const auto& entry : live_allocations()) {
    std::swap_ranges(pages(entry), pages(entry) + entry.allocation.span, at);
    at += entry.allocation.span;
  }
}

void compare_device_bytes(const char* kernel)
{
  const unsigned char* at = copy;
  for (const auto& entry : live_allocations()) {
    const unsigned char* device = pages(entry);
    const std::size_t span = entry.allocation.span;
    const std::size_t byte = static_cast<std::size_t>(std::mismatch(device, device + span, at).first - device);
    if (byte == span) {
      at += span;
      continue;
    }
    // Device memory is far below 4 GiB: an unsigned long holds every figure.
    // An allocation whose size is a multiple of 4 has an address that is one
    // too: its elements, before its start as well, are its pages' words.
    const long offset = static_cast<long>(static_cast<std::int64_t>(entry.first_page() + byte) - entry.address);
    const bool words = entry.allocation.size % 4 == 0;
    char element[32] = "";
    if (words)
      std::snprintf(element, sizeof element, " (element %ld)", (offset - (offset & 3)) / 4);
    const std::size_t word = byte / 4 * 4;
    std::fprintf(stderr,
                 "cudart_emu: thread positions depend on their order in kernel %s: offset %ld%s of allocation 0x%08lx "
                 "(%lu bytes) is 0x%0*lx in launch order, 0x%0*lx in reversed order\n",
                 kernel, offset, element, static_cast<unsigned long>(entry.address),
                 static_cast<unsigned long>(entry.allocation.size), words ? 8 : 2,
                 static_cast<unsigned long>(words ? word_at(at + word) : at[byte]), words ? 8 : 2,
                 static_cast<unsigned long>(words ? word_at(device + word) : device[byte]));
    // What the program wrote so far is kept; its exit callbacks are not run.
    std::fflush(nullptr);
    std::_Exit(check_exit_status);
  }
  std::free(copy);
  copy = nullptr;
}

} // namespace cudart
