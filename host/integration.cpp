#include "integration.h"

#include <cfloat>

// Every operation is carried out in double precision; results are rounded to
// binary32 only where a cast to float says so.
static_assert(FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1,
              "double operations must round to double (FLT_EVAL_METHOD 0 or 1): on 32-bit x86, -msse2 -mfpmath=sse");

int generate_midpoints(float* slots, int capacity)
{
  const float h = static_cast<float>((upper_limit - lower_limit) / sample_count);
  float x = static_cast<float>(lower_limit + 0.5 * h);
  int stored = 0;
  // Two tests, not one combined condition, which the compiler makes branch-free
  // and dearer per midpoint.
  for (; stored < capacity; ++stored) {
    if (!(x < upper_limit))
      break;
    slots[stored] = x;
    x = static_cast<float>(static_cast<double>(x) + h);
  }
  return stored;
}

float sum_samples(const float* slots, int count)
{
  float s = 0.0f;
  for (int i = 0; i < count; ++i)
    s = static_cast<float>(static_cast<double>(slots[i]) + s);
  return s;
}

float corrected_mean(float sum)
{
  const float mean = static_cast<float>(static_cast<double>(sum) / sample_count);
  return static_cast<float>(mean - correction);
}
