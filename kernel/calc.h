// The kernel calc: replaces each element x of a device array by 4 / (x*x + 1).
#ifndef KERNEL_CALC_H
#define KERNEL_CALC_H

#include "cudart_emu.h"

// Execution context of the running thread position. Read-only to device
// code, as on the device: a launch writes the extents once and each index as
// its loop moves on, so a value written here could stay for later positions.
extern const uint3& threadIdx;
extern const uint3& blockIdx;
extern const dim3& blockDim;
extern const dim3& gridDim;
extern const int& warpSize;

// Division valid for |q| <= 2^126. Larger divisors flush the quotient to zero,
// or make it NaN when the dividend is infinite or NaN.
float fast_divide(float p, float q);
// Division for all operands: scales large divisors into fast_divide's range.
float accurate_divide(float p, float q);

void calc(float* a, int n);

#endif
