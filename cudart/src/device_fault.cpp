// The checker's part common to every platform: which code runs inside the
// launch, and the report's line, both allocation-free for a signal handler.
#include "address_space.h"
#include "runtime_state.h"

#include <cstring>
#include <iterator>

namespace {

// Linux on s390x reports a fault's page, not its byte (docs/runtime.md).
#if defined(__s390__)
constexpr bool faults_report_the_page = true;
#else
constexpr bool faults_report_the_page = false;
#endif

// Longer kernel names are cut with a marker, so that the rest of the line fits.
constexpr std::size_t longest_name = 128;

struct Line {
  cudart::FaultLine& out;
  static constexpr std::size_t room = sizeof out.text - 2; // the rest is kept for the line end

  void add(const char* s, std::size_t most = room)
  {
    for (; *s != '\0' && most > 0 && out.length < room; --most)
      out.text[out.length++] = *s++;
  }
  // In decimal, or in hexadecimal after "0x" with at least 8 digits.
  void add_number(std::int64_t value, unsigned base = 10)
  {
    char digits[24] = {};
    char* first = std::end(digits) - 1;
    std::uint64_t rest = static_cast<std::uint64_t>(value);
    if (base == 10 && value < 0)
      rest = 0 - rest;
    do {
      *--first = "0123456789abcdef"[rest % base];
      rest /= base;
    } while (rest != 0 || (base == 16 && std::end(digits) - 1 - first < 8));
    add(base == 16 ? "0x" : value < 0 ? "-" : "");
    add(first);
  }
  void add_triple(const char* opening, uint3 v)
  {
    add(opening);
    add_number(v.x);
    add(", ");
    add_number(v.y);
    add(", ");
    add_number(v.z);
    add(")");
  }
};

} // namespace

namespace cudart {

bool inside_launch(std::uintptr_t stack)
{
  return current_launch.kernel != nullptr && on_launching_thread() && stack <= current_launch.stack;
}

bool kernel_running_here()
{
  return inside_launch(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
}

FaultLine device_fault_line(const void* host, Access access)
{
  const DeviceFault fault = describe_device_fault(host, faults_report_the_page ? address_space::page_size() : 1);
  const LaunchSite& site = current_launch;
  FaultLine result{};
  Line line{result};
  line.add("cudart_emu: device memory fault");
  line.add(access == Access::Read ? " on a read" : access == Access::Write ? " on a write" : "");
  line.add(" in kernel ");
  line.add(site.kernel, longest_name);
  if (std::strlen(site.kernel) > longest_name)
    line.add("...");
  line.add_triple(", block (", *site.block);
  line.add_triple(" thread (", *site.thread);
  // Where the platform reports only the page, there is no offset to give.
  const bool page = fault.span > 1;
  line.add(page ? ": page " : ": address ");
  line.add_number(fault.address, 16);
  if (page)
    line.add(" (the platform reports no finer address)");
  if (fault.outside)
    line.add(" is outside device memory");
  if (!fault.found) {
    line.add(fault.outside ? "" : ", no allocation on record");
  } else {
    const std::int64_t offset = fault.address - static_cast<std::int64_t>(fault.allocation);
    const bool before = offset + static_cast<std::int64_t>(fault.span) <= 0;
    const bool past = offset >= 0 && static_cast<std::uint64_t>(offset) >= fault.size;
    if (page) {
      line.add(fault.outside ? "," : before || past ? " is" : "");
      line.add(before ? " before the start of" : past ? " past the end of" : " overlaps");
    } else {
      line.add(fault.outside ? ", offset " : " is offset ");
      line.add_number(offset);
      line.add(before ? ", before the start, of" : past ? ", past the end, of" : " of");
    }
    line.add(fault.live ? " live allocation " : " freed allocation ");
    line.add_number(fault.allocation, 16);
    line.add(" (");
    line.add_number(static_cast<std::int64_t>(fault.size));
    line.add(" bytes)");
  }
  // Ended as the platform's other text lines are.
#ifdef _WIN32
  result.text[result.length++] = '\r';
#endif
  result.text[result.length++] = '\n';
  return result;
}

} // namespace cudart
