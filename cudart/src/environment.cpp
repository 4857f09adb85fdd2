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

// A report quotes this much of a refused text at most.
constexpr std::size_t quoted_length = 40;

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
  if (!check_read) {
    check_read = true;
    const char* mode = std::getenv("CUDART_EMU_CHECK");
    end_at_guard = mode != nullptr && std::strcmp(mode, "end") == 0;
    if (mode != nullptr && !end_at_guard && *mode != '\0' && std::strcmp(mode, "start") != 0)
      report_ignored("CUDART_EMU_CHECK value", mode, std::strlen(mode), "the placements are start and end");
  }
  return end_at_guard;
}

void reset_environment()
{
  check_read = false;
  end_at_guard = false;
}

} // namespace cudart
