// Internal: the fast forward transform, one entry per instruction set, and
// the pieces they share. Every entry gives the same bits as fftReference.
#pragma once

#include <cstdint>

#include "complex_sequence.h"

namespace OrvFFT::detail {

/// Largest pass span whose twiddles are kept in a table (4095 values, 64 KiB);
/// the passes above it regenerate theirs from the recurrence as they sweep.
inline constexpr uint32_t kTableSpan = 4096;

/// Blocks up to this many values are transformed breadth-first in L1.
inline constexpr uint32_t kLeafSpan = 1024;

/// Lengths up to this run the reference code: too short to gain anything.
inline constexpr uint32_t kShortLength = 16;

/// phi[p] is the rotation of pass p (span n >> p): (cos(pi/n), -sin(pi/n))
/// squared p + 1 times, exactly as the recurrence produces it.
void passRotations(uint32_t n, Complex* phi);

/// Fills the twiddle tables of the spans 2, 4, .., min(n, kTableSpan):
/// span m's h = m/2 values start at table + h - 1, each one the previous
/// times the pass rotation, from (1, 0). The largest span's recurrence runs
/// beside those of the others, which are as long together.
void fillTwiddleTable(Complex* table, uint32_t n, const Complex* phi);

/// The reordering step: x[a] <-> x[bit-reversed a], in cache-sized tiles.
void bitReversePermute(Complex* x, uint32_t n);

/// The twiddles of one length n > kShortLength: the pass rotations and the
/// table fillTwiddleTable makes, min(n, kTableSpan) values. Never changed once
/// made.
struct Twiddles {
    Complex phi[32];
    AlignedComplexArray table;
};

/// Every pass of the forward transform, in place, for a power-of-two length
/// n > kShortLength; the reordering step is left to the caller. `phi` and
/// `table` are n's Twiddles.
using PassesFn = void(Complex* x, uint32_t n, const Complex* phi, const Complex* table);
void passesPortable(Complex* x, uint32_t n, const Complex* phi, const Complex* table);
void passesAvx2(Complex* x, uint32_t n, const Complex* phi, const Complex* table);

/// 1/n, exact for the power of two n: multiplying by it gives the same bits
/// as dividing by n, the exact quotient rounded once, for every value.
inline double exactReciprocal(uint32_t n) { return 1.0 / static_cast<double>(n); }

/// x[i] = conj(x[i]), for an even n.
using ConjugateFn = void(Complex* x, uint32_t n);
void conjugatePortable(Complex* x, uint32_t n);
void conjugateAvx2(Complex* x, uint32_t n);

/// x[i] = conj(x[i]) / n, each component divided by the power of two n > 1.
void conjugateDividePortable(Complex* x, uint32_t n);
void conjugateDivideAvx2(Complex* x, uint32_t n);

}  // namespace OrvFFT::detail
