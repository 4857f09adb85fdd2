// The device-memory checker on POSIX: while a kernel runs, a fault inside the
// device region stops the process with the report's line (see
// device_fault_report.cpp). Other faults, faults between launches and a
// SIGSEGV sent with kill or raise go to whatever handled SIGSEGV before, so
// ordinary crashes stay ordinary.
#include "runtime_state.h"

#include <signal.h>
#include <unistd.h>

namespace {

struct sigaction previous_action;
volatile sig_atomic_t installed = 0;

// Writes the report with write(2), which a signal handler may call.
void report(const void* host)
{
  const cudart::FaultLine line = cudart::device_fault_line(host, cudart::Access::Unknown);
  const char* text = line.text;
  std::size_t left = line.length;
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written <= 0)
      break;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

void on_fault(int signal, siginfo_t* info, void* context)
{
  // A SIGSEGV sent with kill, raise or sigqueue has no faulting address.
  const bool sent = info->si_code <= 0;
  if (!sent && cudart::current_launch.kernel != nullptr && cudart::in_device_region(info->si_addr)) {
    report(info->si_addr);
    _exit(cudart::device_fault_exit_status);
  }
  // Not a kernel's device access: to whatever handled SIGSEGV before.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  if (sent && previous_action.sa_handler == SIG_IGN)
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

void watch_device_faults()
{
  // Once, not per launch: a signal action costs more than a small launch.
  if (installed)
    return;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // On the alternate stack when the program has one, as an earlier handler
  // may need: a stack overflow leaves no room on the stack that overflowed.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &previous_action) == 0)
    installed = 1;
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
