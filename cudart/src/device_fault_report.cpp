// The device-memory checker's line, the same on every platform. It is built
// without allocating: on POSIX a signal handler builds it.
#include "address_space.h"
#include "runtime_state.h"

#include <cstring>

namespace {

// Linux on s390x reports a fault's page, not its byte: the processor tells
// the kernel no more.
#if defined(__s390__)
constexpr bool faults_report_the_page = true;
#else
constexpr bool faults_report_the_page = false;
#endif

// A kernel's name is shown up to this length, then cut with a marker, so that
// the rest of the line always fits.
constexpr std::size_t longest_name = 128;

struct Line {
  cudart::FaultLine& out;
  static constexpr std::size_t room = sizeof out.text - 2; // the rest is kept for the line end

  void add(const char* s, std::size_t most = room)
  {
    for (; *s != '\0' && most > 0 && out.length < room; --most)
      out.text[out.length++] = *s++;
  }
  void add_number(std::uint64_t value, unsigned base, int min_digits)
  {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 || count < min_digits);
    while (count > 0 && out.length < room)
      out.text[out.length++] = digits[--count];
  }
  void add_decimal(std::int64_t value)
  {
    if (value < 0)
      add("-");
    add_number(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value), 10, 1);
  }
  void add_address(std::uint64_t value)
  {
    add("0x");
    add_number(value, 16, 8);
  }
  void add_triple(const char* label, uint3 v)
  {
    add(label);
    add(" (");
    add_decimal(v.x);
    add(", ");
    add_decimal(v.y);
    add(", ");
    add_decimal(v.z);
    add(")");
  }
};

} // namespace

namespace cudart {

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
  line.add_triple(", block", *site.block);
  line.add_triple(" thread", *site.thread);
  // Where the platform reports only the page, there is no offset to give.
  const bool page = fault.span > 1;
  line.add(page ? ": page " : ": address ");
  line.add_address(static_cast<std::uint64_t>(fault.address));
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
      line.add_decimal(offset);
      line.add(before ? ", before the start, of" : past ? ", past the end, of" : " of");
    }
    line.add(fault.live ? " live allocation " : " freed allocation ");
    line.add_address(fault.allocation);
    line.add(" (");
    line.add_decimal(static_cast<std::int64_t>(fault.size));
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
