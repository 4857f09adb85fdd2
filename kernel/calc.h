// The kernel calc: replaces each element x of a device array by 4 / (x*x + 1).
#ifndef KERNEL_CALC_H
#define KERNEL_CALC_H

#include "cudart_emu.h"

// Execution context of the running thread position. Read-only to device
// code, as on the device: the runtime writes a value only when it changes, so
// a value written here would stay for the positions after this one.
extern const uint3& threadIdx;
extern const uint3& blockIdx;
extern const dim3& blockDim;
extern const dim3& gridDim;
extern const int& warpSize;

// Division valid for |q| <= 2^126; larger divisors flush the quotient to zero.
float fast_divide(float p, float q);
// Division for all operands: scales large divisors into fast_divide's range.
float accurate_divide(float p, float q);

void calc(float* a, int n);

#endif
