// Test hook: CUDART_EMU_FAIL makes chosen runtime calls fail without doing
// anything. Entries are separated by commas, each "call=status" (every call of
// that function fails) or "call#n=status" (only its n-th call, counted from 1),
// for example "cudaMemcpy#2=17,cudaLaunch=4". Numbers are plain decimal
// digits. The variable is read at the first runtime call; an entry that cannot
// be used, or names a call and number an earlier one names, is reported with
// its reason and ignored.
#include "runtime_state.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int call_count = static_cast<int>(cudart::Call::Count);
constexpr const char* call_names[call_count] = {"cudaMalloc",        "cudaFree",          "cudaMemcpy",
                                                "cudaConfigureCall", "cudaSetupArgument", "cudaLaunch"};
constexpr int max_rules = 16;
constexpr unsigned long max_status = 0xFFFF;

struct Rule {
  int call;
  unsigned long ordinal; // 0: every call
  cudaError_t status;
};

Rule rules[max_rules];
int rule_count = 0;
unsigned long calls_made[call_count] = {};
bool parsed = false;

enum class Number { Valid, NotDigits, TooLarge };

// Digits only, for strtoul also takes blanks and a sign. What follows them in
// the variable ('=', ',' or its end) is no digit, so strtoul stops at `end`.
Number parse_number(const char* text, const char* end, unsigned long max, unsigned long* value)
{
  if (text == end || std::strspn(text, "0123456789") != static_cast<std::size_t>(end - text))
    return Number::NotDigits;
  errno = 0;
  *value = std::strtoul(text, nullptr, 10);
  return errno == ERANGE || *value > max ? Number::TooLarge : Number::Valid;
}

// Null when the entry is a rule to keep, else why it is not.
const char* parse_rule(const char* text, std::size_t length, Rule* rule)
{
  const char* const end = text + length;
  const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
  if (equals == nullptr)
    return "expected call=status or call#n=status";
  const char* hash = static_cast<const char*>(std::memchr(text, '#', static_cast<std::size_t>(equals - text)));
  const std::size_t name_length = static_cast<std::size_t>((hash != nullptr ? hash : equals) - text);
  rule->call = -1;
  for (int i = 0; i < call_count; ++i)
    if (std::strlen(call_names[i]) == name_length && std::strncmp(text, call_names[i], name_length) == 0)
      rule->call = i;
  if (rule->call < 0)
    return "unknown call";

  rule->ordinal = 0;
  if (hash != nullptr) {
    const Number ordinal = parse_number(hash + 1, equals, ULONG_MAX, &rule->ordinal);
    if (ordinal == Number::NotDigits)
      return "call number is not decimal digits";
    if (ordinal == Number::TooLarge)
      return "call number too large";
    if (rule->ordinal == 0)
      return "calls are counted from 1";
  }
  unsigned long status = 0;
  if (parse_number(equals + 1, end, max_status, &status) != Number::Valid || status == 0)
    return "status is not a number from 1 to 65535";
  rule->status = static_cast<cudaError_t>(status);
  for (int i = 0; i < rule_count; ++i)
    if (rules[i].call == rule->call && rules[i].ordinal == rule->ordinal)
      return "the call is given before";
  return rule_count == max_rules ? "more than 16 entries" : nullptr;
}

void parse_rules()
{
  parsed = true;
  const char* spec = std::getenv("CUDART_EMU_FAIL");
  if (spec == nullptr)
    return;
  while (*spec != '\0') {
    const std::size_t length = std::strcspn(spec, ",");
    Rule rule{};
    if (length > 0) {
      const char* reason = parse_rule(spec, length, &rule);
      if (reason == nullptr)
        rules[rule_count++] = rule;
      else
        cudart::report_ignored("CUDART_EMU_FAIL entry", spec, length, reason);
    }
    spec += length;
    if (*spec == ',')
      ++spec;
  }
}

} // namespace

namespace cudart {

cudaError_t injected_fault(Call call)
{
  // A running kernel's call would change the state its launch runs on.
  if (current_launch.kernel != nullptr)
    return fail(cudaErrorNotPermitted);
  if (!parsed)
    parse_rules();
  const int index = static_cast<int>(call);
  const unsigned long ordinal = ++calls_made[index];
  for (int i = 0; i < rule_count; ++i)
    if (rules[i].call == index && (rules[i].ordinal == 0 || rules[i].ordinal == ordinal))
      return fail(rules[i].status);
  return cudaSuccess;
}

void reset_fault_injection()
{
  rule_count = 0;
  for (unsigned long& count : calls_made)
    count = 0;
  parsed = false;
}

} // namespace cudart
