#include "address_space.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Set on first use; a guarded local static would need the C++ runtime library.
std::size_t page_bytes = 0;

} // namespace

namespace cudart::address_space {

std::size_t page_size()
{
  if (page_bytes == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_bytes = static_cast<std::size_t>(info.dwPageSize);
  }
  return page_bytes;
}

char* reserve(std::size_t bytes, char* at)
{
  return static_cast<char*>(VirtualAlloc(at, bytes, MEM_RESERVE, PAGE_NOACCESS));
}

void release(char* at, std::size_t)
{
  VirtualFree(at, 0, MEM_RELEASE);
}

bool commit(char* at, std::size_t bytes)
{
  // Pages committed afresh, including decommitted ones, read as zero.
  return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void decommit(char* at, std::size_t bytes)
{
  VirtualFree(at, bytes, MEM_DECOMMIT);
}

std::size_t mapping_limit()
{
  // Windows counts no mappings; Linux's default keeps the cap the same.
  return 65530;
}

} // namespace cudart::address_space
