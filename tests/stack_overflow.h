// A recursion that overflows the stack, for the tests that a stack overflow
// in a kernel is no device fault.
#ifndef TESTS_STACK_OVERFLOW_H
#define TESTS_STACK_OVERFLOW_H

inline volatile int recursion_limit = 1 << 30; // never reached: the stack ends first

// Each call a frame well under a page, never merged with its callee's: a frame
// larger than the guard page below the stack can step over it. qemu-user's
// guard is one page with the dynamic loader's data right below, so a store
// there corrupts the loader instead of faulting, and the handler then dies.
// Not instrumented: AddressSanitizer would move the frames off the stack (to
// catch a use after return) and take half a second to run out of room there.
[[gnu::noinline, gnu::no_sanitize_address]] inline int overflow_the_stack(int depth)
{
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == recursion_limit)
    return 0;
  return overflow_the_stack(depth + 1) + frame[0];
}

#endif
