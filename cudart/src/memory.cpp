// Device memory: allocations between guard pages, each device address its host
// offset from cudaEmuDeviceBase. How the host memory is reserved:
// docs/runtime.md; what is caught: docs/checks.md.
#include "address_space.h"
#include "allocation_table.h"
#include "runtime_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

char* cudaEmuDeviceBase = nullptr;

namespace {

namespace space = cudart::address_space;

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
// Faults outside the region name an allocation only this near.
constexpr std::uint64_t near_outside = 1 << 20;

std::uint64_t low = 0;        // the first device address of the region: the host range of device addresses
std::size_t region_bytes = 0; // device addresses [low, low + region_bytes) are the region
char* reserved_at = nullptr;  // the reservation the region lies in: the 4 GiB span, or the region alone
std::uint64_t reserved_size = 0;
std::size_t live_cap = 0;
std::size_t reservation_limit = cudart::largest_reservation;
cudart::AllocationTable allocations;
// Freed allocations whose pages and guard pages no live one has taken over, for
// fault reports: a page apart, as allocations are, they never fill the table.
cudart::AllocationTable freed;
std::size_t bytes_in_use = 0;
std::uint64_t next_address = 0;

void release_reservations()
{
  if (reserved_at != nullptr)
    space::release(reserved_at, static_cast<std::size_t>(reserved_size));
  if (low != 0)
    space::release(reinterpret_cast<char*>(static_cast<std::uintptr_t>(low)), region_bytes);
  cudaEmuDeviceBase = reserved_at = nullptr;
  low = reserved_size = region_bytes = 0;
}

// Reserves `size` bytes of device addresses and the host memory behind them:
// where it can, the 4 GiB from cudaEmuDeviceBase (docs/runtime.md).
bool reserve_device(std::size_t size)
{
  char* at = nullptr;
  if constexpr (sizeof(void*) == 8) {
    // At a multiple of 512 MiB from 512 MiB up, so that the span holds at
    // least that much before the region.
    for (std::uint64_t start = std::uint64_t{1} << 29; low == 0 && start + size <= four_gib; start += 1 << 29)
      if (space::reserve(size, reinterpret_cast<char*>(static_cast<std::uintptr_t>(start))) != nullptr)
        low = start;
    at = space::reserve(static_cast<std::size_t>(four_gib));
  }
  if (at != nullptr) {
    cudaEmuDeviceBase = at;
    reserved_size = four_gib;
  } else if ((at = space::reserve(size)) != nullptr) {
    cudaEmuDeviceBase = at - low;
    reserved_size = size;
  }
  reserved_at = at;
  region_bytes = size;
  if (at == nullptr)
    release_reservations();
  return at != nullptr;
}

// Reserves the region for a first allocation of `span` bytes, which needs
// the region's edges on either side: halved under a limit down to that.
bool ensure_reserved(std::size_t span)
{
  if (cudaEmuDeviceBase != nullptr)
    return true;
  const std::size_t page = space::page_size();
  const std::size_t need = span + 2 * cudart::region_edge;
  std::size_t size = reservation_limit;
  if (size < need)
    return false;
  while (!reserve_device(size)) {
    if (size == need)
      return false;
    size = std::max(size / 2 / page * page, need);
  }
  // Once a size was refused, what fitted may be nearly all the process had
  // left: keep half of it, so the host keeps room for its own memory.
  const std::size_t half = size / 2 / page * page;
  if (size < reservation_limit && half >= need) {
    release_reservations();
    if (!reserve_device(half))
      return false;
  }
  // Each live allocation splits the reservation into two more mappings: half
  // of what the process may hold is left to the host.
  live_cap = std::min(cudart::AllocationTable::capacity, space::mapping_limit() / 4 - 1);
  return true;
}

void forget_freed_overlapping(std::uint64_t first, std::uint64_t span)
{
  // Records are disjoint and ordered, so only a run of neighbours can overlap.
  auto it = freed.lower_bound(first);
  if (it != freed.begin())
    --it;
  while (it != freed.end() && it->first_page() < first + span) {
    if (first < it->first_page() + it->allocation.span)
      freed.erase(it);
    else
      ++it;
  }
}

// First gap at or after `from` that holds `span` bytes with a guard page on
// each side, clear of the region's edges; 0 when there is none.
std::uint64_t find_gap(std::uint64_t from, std::uint64_t span)
{
  const std::uint64_t guard = space::page_size();
  std::uint64_t candidate = std::max(from, low + cudart::region_edge);
  // From the allocation before `candidate`, whose pages may reach past it.
  auto next = allocations.lower_bound(candidate);
  if (next != allocations.begin())
    --next;
  for (;;) {
    if (candidate + span + cudart::region_edge > low + region_bytes)
      return 0;
    if (next == allocations.end() || candidate + span + guard <= next->first_page())
      return candidate;
    candidate = std::max(candidate, next->first_page() + next->allocation.span + guard);
    ++next;
  }
}

std::uint64_t address_of(const void* device_pointer)
{
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(device_pointer));
}

// One side of a copy: a host pointer, null only when nothing is copied, or a
// device address whose `count` bytes lie inside one live allocation.
cudaError_t check_side(const void* pointer, bool on_device, std::size_t count)
{
  if (!on_device)
    return pointer == nullptr && count > 0 ? cudaErrorInvalidValue : cudaSuccess;
  const std::uint64_t address = address_of(pointer);
  // The allocation is the last one at or before the address.
  auto found = allocations.lower_bound(address + 1);
  if (found == allocations.begin())
    return cudaErrorInvalidDevicePointer;
  --found;
  const std::uint64_t offset = address - found->address;
  if (offset >= found->allocation.size)
    return cudaErrorInvalidDevicePointer;
  return count > found->allocation.size - offset ? cudaErrorInvalidValue : cudaSuccess;
}

// How far the `span` bytes from `at` lie outside the allocation's bytes; 0
// where they meet them.
std::uint64_t distance(const cudart::AllocationTable::Entry& entry, std::uint64_t at, std::uint64_t span)
{
  if (at + span <= entry.address)
    return entry.address - (at + span) + 1;
  return at < entry.address + entry.allocation.size ? 0 : at - (entry.address + entry.allocation.size) + 1;
}

// A device address used as a host pointer faults in the range of device
// addresses itself.
bool in_numbering(std::uintptr_t at)
{
  return low != 0 && at - low < region_bytes;
}

} // namespace

extern "C" cudaError_t cudaMalloc(void** devPtr, size_t size)
{
  if (const cudaError_t injected = cudart::injected_fault(cudart::Call::Malloc))
    return injected;
  if (devPtr == nullptr)
    return cudart::record_error(cudaErrorInvalidValue);
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  // The memory and bytes_in_use are whole pages: a size that fits has a span
  // that fits (and no wrapped one).
  const std::size_t page = space::page_size();
  const std::size_t span = (size + page - 1) / page * page;
  if (size > cudart::global_memory_size - bytes_in_use || !ensure_reserved(span) || allocations.size() >= live_cap)
    return cudart::record_error(cudaErrorMemoryAllocation);

  // Past the last allocation first, so that freed addresses fault for a while.
  std::uint64_t first = find_gap(next_address, span);
  if (first == 0)
    first = find_gap(0, span);
  if (first == 0 || !space::commit(cudaEmuDeviceBase + first, span))
    return cudart::record_error(cudaErrorMemoryAllocation);

  const std::uint64_t address = cudart::allocations_end_at_guard() ? first + span - size : first;
  forget_freed_overlapping(first - page, span + 2 * page);
  allocations.emplace(static_cast<std::uint32_t>(address), cudart::Allocation{size, span});
  bytes_in_use += span;
  next_address = first + span + page;
  *devPtr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  return cudaSuccess;
}

extern "C" cudaError_t cudaFree(void* devPtr)
{
  if (const cudaError_t injected = cudart::injected_fault(cudart::Call::Free))
    return injected;
  if (devPtr == nullptr)
    return cudaSuccess;
  const std::uint64_t address = address_of(devPtr);
  const auto found = allocations.lower_bound(address);
  if (found == allocations.end() || found->address != address)
    return cudart::record_error(cudaErrorInvalidDevicePointer);
  space::decommit(cudaEmuDeviceBase + found->first_page(), found->allocation.span);
  bytes_in_use -= found->allocation.span;
  freed.emplace(static_cast<std::uint32_t>(address), found->allocation);
  allocations.erase(found);
  return cudaSuccess;
}

extern "C" cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind)
{
  if (const cudaError_t injected = cudart::injected_fault(cudart::Call::Memcpy))
    return injected;
  const bool dst_on_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool src_on_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  if (!dst_on_device && !src_on_device && kind != cudaMemcpyHostToHost)
    return cudart::record_error(cudaErrorInvalidMemcpyDirection);

  cudaError_t status = cudaSuccess;
  if ((status = check_side(dst, dst_on_device, count)) != cudaSuccess ||
      (status = check_side(src, src_on_device, count)) != cudaSuccess)
    return cudart::record_error(status);
  if (count > 0)
    std::memmove(dst_on_device ? cudaEmuDeviceBase + address_of(dst) : dst,
                 src_on_device ? cudaEmuDeviceBase + address_of(src) : src, count);
  return cudaSuccess;
}

namespace cudart {

void reset_memory(std::size_t limit)
{
  release_reservations();
  const std::size_t page = address_space::page_size();
  reservation_limit = limit == 0 ? largest_reservation : std::min(limit, largest_reservation) / page * page;
  allocations.clear();
  freed.clear();
  bytes_in_use = 0;
  next_address = 0;
}

AllocationTable& live_allocations()
{
  return allocations;
}

char* host_address(std::uint64_t device_address)
{
  return cudaEmuDeviceBase + device_address;
}

bool in_device_region(const void* host)
{
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(host);
  return reserved_at != nullptr &&
         (at - reinterpret_cast<std::uintptr_t>(reserved_at) < reserved_size || in_numbering(at));
}

DeviceFault describe_device_fault(const void* host, std::size_t span)
{
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(host);
  DeviceFault fault{};
  fault.address =
      static_cast<std::uint32_t>(in_numbering(at) ? at : at - reinterpret_cast<std::uintptr_t>(cudaEmuDeviceBase));
  fault.span = span;
  fault.outside = static_cast<std::uint64_t>(fault.address) - low >= region_bytes;
  // The allocation nearest to the span; at equal distances a live one, and
  // of two the later.
  std::uint64_t best = fault.outside ? near_outside : UINT64_MAX;
  for (const bool live : {false, true}) {
    for (const auto& entry : live ? allocations : freed) {
      const std::uint64_t d = distance(entry, static_cast<std::uint64_t>(fault.address), span);
      if (d <= best) {
        best = d;
        fault.found = true;
        fault.live = live;
        fault.allocation = entry.address;
        fault.size = entry.allocation.size;
      }
    }
  }
  return fault;
}

} // namespace cudart
