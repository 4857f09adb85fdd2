#include "address_space.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace cudart::address_space {

std::size_t system_page_size()
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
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
