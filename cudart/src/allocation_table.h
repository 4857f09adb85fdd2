// The live device allocations, ordered by address. A fixed table rather than a
// std::map keeps the runtime library off the C++ runtime library, whose loading
// would cost a short program more than its whole computation.
#ifndef CUDART_ALLOCATION_TABLE_H
#define CUDART_ALLOCATION_TABLE_H

#include "address_space.h"
#include "runtime_state.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace cudart {

// The device's memory, and the largest region of device addresses: twice the
// memory, so that one-page allocations fill it with a guard page after each.
// The allocator keeps region_edge bytes free at either end of the region.
inline constexpr std::size_t global_memory_size = std::size_t{256} << 20;
inline constexpr std::size_t largest_reservation = 2 * global_memory_size;
inline constexpr std::size_t region_edge = 64 * 1024;

struct Allocation {
  std::size_t size; // bytes asked for
  std::size_t span; // bytes committed: size rounded up to whole pages
};

// Looked up like a std::map from device address to Allocation; iterators are
// pointers.
class AllocationTable {
public:
  struct Entry {
    std::uint32_t address; // device address
    Allocation allocation;

    // The device address of the first of the pages it takes.
    std::uint64_t first_page() const
    {
      const std::size_t page = address_space::page_size();
      return address / page * page;
    }
  };

  Entry* begin()
  {
    return entries;
  }
  Entry* end()
  {
    return entries + count;
  }
  std::size_t size() const
  {
    return count;
  }
  // The first entry at or after `address`, which may lie past 4 GiB.
  Entry* lower_bound(std::uint64_t address)
  {
    return std::lower_bound(begin(), end(), address, [](const Entry& e, std::uint64_t a) { return e.address < a; });
  }
  // The caller keeps size() below capacity.
  void emplace(std::uint32_t address, Allocation allocation)
  {
    Entry* at = lower_bound(address);
    std::copy_backward(at, end(), end() + 1);
    *at = Entry{address, allocation};
    ++count;
  }
  void clear()
  {
    count = 0;
  }
  void erase(Entry* at)
  {
    std::copy(at + 1, end(), at);
    --count;
  }

  // Allocations a page apart, of pages of 4 KiB or more, in the largest region.
  static constexpr std::size_t capacity = largest_reservation / (2 * 4096);

private:
  Entry entries[capacity];
  std::size_t count = 0;
};

} // namespace cudart

#endif
