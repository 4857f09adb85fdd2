// The runtime's settings from the environment, CUDART_EMU_CHECK and the test
// hook CUDART_EMU_FAIL (see docs/runtime.md), both read at the first runtime
// call that needs one, so later calls cost no lookup. Each is a list of
// entries separated by commas; an entry the runtime cannot use is reported
// with its reason and ignored rather than guessed at.
#include "runtime_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int call_count = static_cast<int>(cudart::Call::Count);
constexpr const char* call_names[call_count] = {"cudaMalloc",        "cudaFree",          "cudaMemcpy",
                                                "cudaConfigureCall", "cudaSetupArgument", "cudaLaunch"};
constexpr int max_rules = 16;
constexpr unsigned long max_status = 0xFFFF;
// A report quotes this much of a refused entry at most.
constexpr std::size_t quoted_length = 40;

struct Rule {
  int call;
  unsigned long ordinal; // 0: every call
  cudaError_t status;
};

bool settings_read = false;
bool placed = false;
bool end_at_guard = false;
bool order = false;
Rule rules[max_rules];
int rule_count = 0;
unsigned long calls_made[call_count] = {};

bool is(const char* entry, std::size_t length, const char* name)
{
  return std::strlen(name) == length && std::strncmp(entry, name, length) == 0;
}

// Null when the CUDART_EMU_CHECK entry is taken, else why it is not.
const char* take_check(const char* entry, std::size_t length)
{
  if (is(entry, length, "order")) {
    order = true;
    return nullptr;
  }
  if (!is(entry, length, "start") && !is(entry, length, "end"))
    return "the entries are start, end and order";
  if (placed)
    return "a placement was given before";
  placed = true;
  end_at_guard = is(entry, length, "end");
  return nullptr;
}

// Checked before strtoul, which also takes blanks and a sign. After the digits
// comes '=', ',' or the end: strtoul stops at `end`.
bool digits_only(const char* text, const char* end)
{
  return text != end && std::strspn(text, "0123456789") == static_cast<std::size_t>(end - text);
}

// Null when the CUDART_EMU_FAIL entry is taken as a rule, else why it is not.
const char* take_rule(const char* text, std::size_t length)
{
  const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
  if (equals == nullptr)
    return "expected call=status or call#n=status";
  const char* hash = static_cast<const char*>(std::memchr(text, '#', static_cast<std::size_t>(equals - text)));
  Rule rule{-1, 0, cudaSuccess};
  for (int i = 0; i < call_count; ++i)
    if (is(text, static_cast<std::size_t>((hash != nullptr ? hash : equals) - text), call_names[i]))
      rule.call = i;
  if (rule.call < 0)
    return "unknown call";
  if (hash != nullptr) {
    if (!digits_only(hash + 1, equals))
      return "call number is not decimal digits";
    errno = 0;
    rule.ordinal = std::strtoul(hash + 1, nullptr, 10);
    if (errno == ERANGE)
      return "call number too large";
    if (rule.ordinal == 0)
      return "calls are counted from 1";
  }
  // Past the largest unsigned long strtoul gives that largest, refused too.
  const unsigned long status = digits_only(equals + 1, text + length) ? std::strtoul(equals + 1, nullptr, 10) : 0;
  if (status == 0 || status > max_status)
    return "status is not a number from 1 to 65535";
  rule.status = static_cast<cudaError_t>(status);
  for (int i = 0; i < rule_count; ++i)
    if (rules[i].call == rule.call && rules[i].ordinal == rule.ordinal)
      return "the call is given before";
  if (rule_count == max_rules)
    return "more than 16 entries";
  rules[rule_count++] = rule;
  return nullptr;
}

// Hands each non-empty entry of the variable to `take` and reports on stderr
// those it refuses.
void read_list(const char* variable, const char* (*take)(const char*, std::size_t))
{
  for (const char* entry = std::getenv(variable); entry != nullptr && *entry != '\0';) {
    const std::size_t length = std::strcspn(entry, ",");
    const char* reason = length > 0 ? take(entry, length) : nullptr;
    if (reason != nullptr) {
      std::size_t shown = length;
      if (length > quoted_length) {
        // Cut where a character starts, never inside a UTF-8 sequence.
        shown = quoted_length - 3;
        while (shown > 0 && (static_cast<unsigned char>(entry[shown]) & 0xC0) == 0x80)
          --shown;
      }
      std::fprintf(stderr, "cudart_emu: ignoring %s entry \"%.*s%s\": %s\n", variable, static_cast<int>(shown), entry,
                   shown < length ? "..." : "", reason);
    }
    entry += length;
    if (*entry == ',')
      ++entry;
  }
}

void read_settings()
{
  if (settings_read)
    return;
  settings_read = true;
  read_list("CUDART_EMU_FAIL", take_rule);
  read_list("CUDART_EMU_CHECK", take_check);
}

} // namespace

namespace cudart {

cudaError_t injected_fault(Call call)
{
  // A running kernel's call would change the state its launch runs on.
  if (kernel_running_here())
    return record_error(cudaErrorNotPermitted);
  read_settings();
  const int index = static_cast<int>(call);
  const unsigned long ordinal = ++calls_made[index];
  for (int i = 0; i < rule_count; ++i)
    if (rules[i].call == index && (rules[i].ordinal == 0 || rules[i].ordinal == ordinal))
      return record_error(rules[i].status);
  return cudaSuccess;
}

bool allocations_end_at_guard()
{
  read_settings();
  return end_at_guard;
}

bool order_check()
{
  read_settings();
  return order;
}

void reset_settings()
{
  settings_read = placed = end_at_guard = order = false;
  rule_count = 0;
  std::memset(calls_made, 0, sizeof calls_made);
}

} // namespace cudart
