// The device-memory checker on Windows: a vectored exception handler, first
// to see an access violation. What it passes on goes through the system's own
// chain untouched (why not a filter: docs/checks.md).
#include "runtime_state.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void* handler = nullptr;
DWORD launching_thread = 0;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception)
{
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
#ifdef _WIN64
  const ULONG_PTR stack_pointer = exception->ContextRecord->Rsp;
#else
  const ULONG_PTR stack_pointer = exception->ContextRecord->Esp;
#endif
  // One raised by hand names no address. Only the launching thread's faults
  // below cudaLaunch's stack are the kernel's.
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2 ||
      !cudart::inside_launch(stack_pointer))
    return EXCEPTION_CONTINUE_SEARCH;
  const void* host = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
  if (!cudart::in_device_region(host))
    return EXCEPTION_CONTINUE_SEARCH;
  // The kind: 0 a read, 1 a write, 8 an instruction fetch.
  using cudart::Access;
  const ULONG_PTR kind = record.ExceptionInformation[0];
  const Access access = kind == 0 ? Access::Read : kind == 1 ? Access::Write : Access::Unknown;
  const cudart::FaultLine line = cudart::device_fault_line(host, access);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  for (DWORD done = 0; done < line.length; done += written)
    if (!WriteFile(error, line.text + done, static_cast<DWORD>(line.length) - done, &written, nullptr) || written == 0)
      break;
  // As _exit does on POSIX: nothing of the program's runs after the fault.
  TerminateProcess(GetCurrentProcess(), cudart::check_exit_status);
  return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

namespace cudart {

std::uintptr_t watch_device_faults()
{
  launching_thread = GetCurrentThreadId();
  // Once, at the first launch: first in the list of vectored handlers.
  if (handler == nullptr)
    handler = AddVectoredExceptionHandler(1, on_exception);
  // This function's frame starts where the caller's stack pointer stood.
  return reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa());
}

bool on_launching_thread()
{
  return GetCurrentThreadId() == launching_thread;
}

void stop_watching_device_faults()
{
  if (handler != nullptr)
    RemoveVectoredExceptionHandler(handler);
  handler = nullptr;
}

} // namespace cudart
