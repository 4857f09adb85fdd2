// The runtime's device region in a 32-bit Windows process, run under Wine:
//
//   address_space_test whole         the region as the program gets it
//   address_space_test crowded       with one hole of 128 MiB left
//   address_space_test launch EXE    runs EXE with its address space taken
//                                    once its DLLs are loaded; returns its
//                                    exit status, or 3 when it ended before
//                                    (Wine's start-up failed, nothing taken)
//
// Prints the reserved size; a failed check prints a line starting "FAILED"
// and makes the exit status 1.
#include "cudart_emu.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr int ended_before_breakpoint = 3;
int failures = 0;

void check(bool condition, const char* what)
{
  if (!condition) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// Reserves every free block of at least `smallest` bytes in `process`,
// largest first.
void take_address_space(HANDLE process, std::size_t smallest)
{
  for (std::size_t size = std::size_t{1} << 30; size >= smallest; size /= 2)
    while (VirtualAllocEx(process, nullptr, size, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
    }
}

// The reservations of the process, by base address, with their sizes.
std::vector<std::pair<char*, std::size_t>> reservations()
{
  std::vector<std::pair<char*, std::size_t>> found;
  MEMORY_BASIC_INFORMATION info;
  for (char* at = nullptr; VirtualQuery(at, &info, sizeof info) != 0; at += info.RegionSize) {
    if (info.State == MEM_FREE)
      continue;
    if (found.empty() || found.back().first != info.AllocationBase)
      found.emplace_back(static_cast<char*>(info.AllocationBase), 0);
    found.back().second += info.RegionSize;
    if (at + info.RegionSize < at)
      break;
  }
  return found;
}

// The largest free block of the process.
std::size_t largest_free_block()
{
  std::size_t largest = 0;
  MEMORY_BASIC_INFORMATION info;
  for (char* at = nullptr; VirtualQuery(at, &info, sizeof info) != 0; at += info.RegionSize) {
    if (info.State == MEM_FREE)
      largest = std::max(largest, static_cast<std::size_t>(info.RegionSize));
    if (at + info.RegionSize < at)
      break;
  }
  return largest;
}

// The size of the largest reservation in `after` that `before` lacks (the
// C runtime's heap may grow besides the region).
std::size_t new_reservation(const std::vector<std::pair<char*, std::size_t>>& before,
                            const std::vector<std::pair<char*, std::size_t>>& after)
{
  std::size_t largest = 0;
  for (const auto& reservation : after)
    if (std::find(before.begin(), before.end(), reservation) == before.end())
      largest = std::max(largest, reservation.second);
  return largest;
}

// The program's buffer reserves the region; 4 MiB allocations then fill it
// until one is refused as out of memory, never a crash; the freed space is
// handed out again.
void fill_the_region(std::size_t most)
{
  std::printf("largest free block %zu MiB\n", largest_free_block() / mebibyte);
  const auto before = reservations();
  void* first = nullptr;
  check(cudaMalloc(&first, 40000) == cudaSuccess, "the program's buffer is allocated");
  const std::size_t reserved = new_reservation(before, reservations());
  std::printf("reserved %zu MiB\n", reserved / mebibyte);
  check(reserved >= 40000 && reserved <= most, "the region fits the address space left");

  std::vector<void*> blocks;
  void* device = nullptr;
  cudaError_t status = cudaSuccess;
  while (blocks.size() < 1024 && (status = cudaMalloc(&device, 4 * mebibyte)) == cudaSuccess)
    blocks.push_back(device);
  check(status == cudaErrorMemoryAllocation, "an allocation past the region is refused as out of memory");
  check(blocks.size() * 4 * mebibyte < reserved, "allocations stay within the region");
  std::printf("%zu allocations of 4 MiB\n", blocks.size());
  check(!blocks.empty() && cudaFree(blocks.back()) == cudaSuccess, "an allocation is freed");
  check(cudaMalloc(&device, 4 * mebibyte) == cudaSuccess, "freed space is handed out again");
  check(cudaFree(first) == cudaSuccess, "the program's buffer is freed");
}

// Runs `program` as its debugger: at the loader's breakpoint, its DLLs loaded
// and its main not yet run, every free block of the process is taken.
int launch(char* program)
{
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program, nullptr, nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "FAILED: CreateProcess: %lu\n", GetLastError());
    return 1;
  }
  bool taken = false;
  DWORD exit_status = 1;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, INFINITE))
      break;
    DWORD how = DBG_CONTINUE;
    if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
      if (code == EXCEPTION_BREAKPOINT && !taken) {
        take_address_space(process.hProcess, 64 * 1024);
        taken = true;
      } else if (code != EXCEPTION_BREAKPOINT) {
        how = DBG_EXCEPTION_NOT_HANDLED;
      }
    } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      exit_status = event.u.ExitProcess.dwExitCode;
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, how);
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, how);
  }
  if (!taken)
    std::fprintf(stderr, "ended before the loader breakpoint\n");
  return taken ? static_cast<int>(exit_status) : ended_before_breakpoint;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::strcmp(argv[1], "launch") == 0)
    return launch(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "whole") == 0) {
    fill_the_region(512 * mebibyte);
  } else if (argc == 2 && std::strcmp(argv[1], "crowded") == 0) {
    void* hole = VirtualAlloc(nullptr, 128 * mebibyte, MEM_RESERVE, PAGE_NOACCESS);
    take_address_space(GetCurrentProcess(), 16 * mebibyte);
    VirtualFree(hole, 0, MEM_RELEASE);
    fill_the_region(128 * mebibyte);
  } else {
    std::printf("usage: %s whole | crowded | launch EXE\n", argv[0]);
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
