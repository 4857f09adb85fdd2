#include "address_space.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace cudart::address_space {

std::size_t system_page_size()
{
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

char* reserve(std::size_t bytes, char* at)
{
  void* region = mmap(at, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED)
    return nullptr;
  // A taken hint places the mapping elsewhere.
  if (at != nullptr && region != at) {
    munmap(region, bytes);
    return nullptr;
  }
  return static_cast<char*>(region);
}

void release(char* at, std::size_t bytes)
{
  munmap(at, bytes);
}

bool commit(char* at, std::size_t bytes)
{
  return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void decommit(char* at, std::size_t bytes)
{
  // A fresh mapping in place, zero-filled when committed again: unlike the
  // pages made inaccessible, it merges with its inaccessible neighbours, so
  // freed ranges take no mappings of their own.
  mmap(at, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

std::size_t mapping_limit()
{
  char text[24] = {};
  const int file = open("/proc/sys/vm/max_map_count", O_RDONLY | O_CLOEXEC);
  const ssize_t length = file < 0 ? -1 : read(file, text, sizeof text - 1);
  if (file >= 0)
    close(file);
  const unsigned long value = length > 0 ? std::strtoul(text, nullptr, 10) : 0;
  return value > 0 ? value : 65530;
}

} // namespace cudart::address_space
