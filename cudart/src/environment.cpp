// The runtime's settings from the environment. Each is read once, at its
// first use, so a call costs no lookup; a value the runtime cannot use is
// reported and ignored rather than guessed at.
#include "runtime_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool check_read = false;
bool end_at_guard = false;
bool order = false;

// A report quotes this much of a refused text at most.
constexpr std::size_t quoted_length = 40;

bool is(const char* entry, std::size_t length, const char* name)
{
  return std::strlen(name) == length && std::strncmp(entry, name, length) == 0;
}

// CUDART_EMU_CHECK: comma-separated entries, at most one placement (start or
// end) and the order check.
void read_check()
{
  if (check_read)
    return;
  check_read = true;
  const char* entry = std::getenv("CUDART_EMU_CHECK");
  bool placed = false;
  while (entry != nullptr && *entry != '\0') {
    const std::size_t length = std::strcspn(entry, ",");
    const bool placement = is(entry, length, "start") || is(entry, length, "end");
    if (placement && placed) {
      cudart::report_ignored("CUDART_EMU_CHECK entry", entry, length, "a placement was given before");
    } else if (placement) {
      placed = true;
      end_at_guard = is(entry, length, "end");
    } else if (is(entry, length, "order")) {
      order = true;
    } else if (length > 0) {
      cudart::report_ignored("CUDART_EMU_CHECK entry", entry, length, "the entries are start, end and order");
    }
    entry += length;
    if (*entry == ',')
      ++entry;
  }
}

} // namespace

namespace cudart {

void report_ignored(const char* what, const char* text, std::size_t length, const char* reason)
{
  std::size_t shown = length;
  if (length > quoted_length) {
    // Cut where a character starts, never inside a UTF-8 sequence.
    shown = quoted_length - 3;
    while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
      --shown;
  }
  std::fprintf(stderr, "cudart_emu: ignoring %s \"%.*s%s\": %s\n", what, static_cast<int>(shown), text,
               shown < length ? "..." : "", reason);
}

bool allocations_end_at_guard()
{
  read_check();
  return end_at_guard;
}

bool order_check()
{
  read_check();
  return order;
}

void reset_environment()
{
  check_read = false;
  end_at_guard = false;
  order = false;
}

} // namespace cudart
