// The device-memory checker on POSIX: a SIGSEGV handler. Every other SIGSEGV
// goes on as the system would have applied it (docs/checks.md).
#include "runtime_state.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct sigaction previous_action;
volatile sig_atomic_t installed = 0;
pthread_t launching_thread;

// The stack pointer where the signal arrived.
std::uintptr_t stack_pointer(const void* context)
{
  const mcontext_t& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine.gregs[REG_RSP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(machine.gregs[REG_ESP]);
#elif defined(__aarch64__)
  return machine.sp;
#elif defined(__s390x__)
  return machine.gregs[15];
#else
#error "the stack pointer of a signal's context is not known for this processor"
#endif
}

void on_fault(int signal, siginfo_t* info, void* context)
{
  // A SIGSEGV sent with kill, raise or sigqueue has no faulting address.
  const bool sent = info->si_code <= 0;
  const bool in_launch = cudart::inside_launch(stack_pointer(context));
  if (!sent && in_launch && cudart::in_device_region(info->si_addr)) {
    // Written with write(2), which a signal handler may call.
    const cudart::FaultLine line = cudart::device_fault_line(info->si_addr, cudart::Access::Unknown);
    for (std::size_t done = 0; done < line.length;) {
      const ssize_t written = write(STDERR_FILENO, line.text + done, line.length - done);
      if (written <= 0)
        break;
      done += static_cast<std::size_t>(written);
    }
    _exit(cudart::check_exit_status);
  }
  // Not a kernel's device access: to whatever handled SIGSEGV before.
  const struct sigaction earlier = previous_action;
  if ((earlier.sa_flags & static_cast<int>(SA_RESETHAND)) != 0)
    previous_action.sa_handler = SIG_DFL;
  if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
    sigset_t mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    sigorset(&mask, &mask, &earlier.sa_mask);
    if ((earlier.sa_flags & SA_NODEFER) == 0)
      sigaddset(&mask, signal);
    sigset_t held;
    pthread_sigmask(SIG_SETMASK, &mask, &held);
    // A handler that jumps out of the kernel ends its launch.
    const char* kernel = cudart::current_launch.kernel;
    if (in_launch)
      cudart::current_launch.kernel = nullptr;
    if ((earlier.sa_flags & SA_SIGINFO) != 0)
      earlier.sa_sigaction(signal, info, context);
    else
      earlier.sa_handler(signal);
    if (in_launch)
      cudart::current_launch.kernel = kernel;
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    return;
  }
  if (sent && earlier.sa_handler == SIG_IGN)
    return;
  // The default action: a fault recurs when the instruction runs again, a sent
  // signal is sent again and arrives once this handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &default_action, nullptr);
  installed = 0;
  if (sent)
    raise(signal);
}

} // namespace

namespace cudart {

std::uintptr_t watch_device_faults()
{
  launching_thread = pthread_self();
  // Once, not per launch: a signal action costs more than a small launch.
  if (!installed) {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // On the alternate stack when the program has one: an earlier handler may
    // need it for a stack overflow.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previous_action) == 0)
      installed = 1;
  }
  // This function's frame starts where the caller's stack pointer stood.
  return reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa());
}

bool on_launching_thread()
{
  return pthread_equal(pthread_self(), launching_thread);
}

void stop_watching_device_faults()
{
  struct sigaction current {};
  if (installed && sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
      current.sa_sigaction == on_fault)
    sigaction(SIGSEGV, &previous_action, nullptr);
  installed = 0;
}

} // namespace cudart
