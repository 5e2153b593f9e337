// Internal: the fast forward transform, one entry per instruction set, and
// the pieces they share. Every entry gives the same bits as fftReference.
#pragma once

#include <cstdint>

#include "complex_sequence.h"
#include "kernel_dispatch.h"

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
///
/// The table is kept twice, the copies 2 KiB apart modulo a 4 KiB page.
/// Where a sequence and the table lie at the same offset within their pages,
/// the loads of one and the stores to the other share their low 12 address
/// bits and stall each other (1.4x the time at 4096 points); a table kept
/// between calls cannot choose its place relative to the caller's sequence,
/// so each transform takes the copy whose offset lies farther from its own.
struct Twiddles {
    Complex phi[32];
    AlignedComplexArray storage;
    const Complex* copies[2];

    const Complex* tableFor(const Complex* x) const
    {
        constexpr uintptr_t kPage = 4096;
        constexpr uintptr_t kNear = 512;
        const uintptr_t d = (reinterpret_cast<uintptr_t>(copies[0]) - reinterpret_cast<uintptr_t>(x)) % kPage;
        return d < kNear || d > kPage - kNear ? copies[1] : copies[0];
    }
};

/// Complex values between the start of a table's second copy and the end of
/// its first: 2 KiB.
inline constexpr uint32_t kCopyGap = 128;

/// Every pass of the forward transform, in place, for a power-of-two length
/// n > kShortLength; the reordering step is left to the caller. `phi` and
/// `table` are n's Twiddles.
using PassesFn = void(Complex* x, uint32_t n, const Complex* phi, const Complex* table);
void passesPortable(Complex* x, uint32_t n, const Complex* phi, const Complex* table);
#if ORVFFT_AVX2_KERNELS
void passesAvx2(Complex* x, uint32_t n, const Complex* phi, const Complex* table);
#endif

/// 1/n, exact for the power of two n: multiplying by it gives the same bits
/// as dividing by n, the exact quotient rounded once, for every value.
inline double exactReciprocal(uint32_t n) { return 1.0 / static_cast<double>(n); }

/// x[i] = conj(x[i]), for an even n.
using ConjugateFn = void(Complex* x, uint32_t n);
void conjugatePortable(Complex* x, uint32_t n);
#if ORVFFT_AVX2_KERNELS
void conjugateAvx2(Complex* x, uint32_t n);
#endif

/// x[i] = conj(x[i]) / n, each component divided by the power of two n > 1.
void conjugateDividePortable(Complex* x, uint32_t n);
#if ORVFFT_AVX2_KERNELS
void conjugateDivideAvx2(Complex* x, uint32_t n);
#endif

}  // namespace OrvFFT::detail
