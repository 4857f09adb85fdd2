// The host memory behind the emulated device: one reserved, inaccessible
// region whose pages are made accessible as allocations need them.
#ifndef CUDART_ADDRESS_SPACE_H
#define CUDART_ADDRESS_SPACE_H

#include <cstddef>

namespace cudart::address_space {

// The system's page size, kept from the first use: a guarded local static
// would need the C++ runtime library.
std::size_t system_page_size();
inline std::size_t page_bytes = 0;
inline std::size_t page_size()
{
  if (page_bytes == 0)
    page_bytes = system_page_size();
  return page_bytes;
}
// Reserves bytes of address space, all inaccessible, at `at` when given and
// nowhere else; nullptr on failure.
char* reserve(std::size_t bytes, char* at = nullptr);
// Gives a whole reservation back.
void release(char* at, std::size_t bytes);
// Makes a page-aligned range readable and writable, zero-filled.
bool commit(char* at, std::size_t bytes);
// Makes a page-aligned range inaccessible again and gives its memory back.
void decommit(char* at, std::size_t bytes);
// How many mappings the process may hold: vm.max_map_count where the system
// has one, else Linux's default.
std::size_t mapping_limit();

} // namespace cudart::address_space

#endif
