// Internal: the radix-2 transforms. fft/ifft are the fast versions the filter
// uses; fftReference/ifftReference are the straightforward versions they must
// match bit for bit.
#pragma once

#include <cstdint>

#include "complex_sequence.h"

namespace OrvFFT {

/// True for 0 and the powers of two: the lengths the transforms accept.
inline bool isTransformLength(uint32_t n) { return (n & (n - 1)) == 0; }

/// Throws std::invalid_argument naming `n` unless isTransformLength(n).
void checkTransformLength(uint32_t n);

/// In-place forward transform, unnormalised, natural order on output:
/// x[k] = sum over j of x[j] e^(-2 pi i jk/N). Twiddles by recurrence from one
/// cosine and one sine, radix-2 decimation in frequency, then bit reversal.
void fft(ComplexSequence& x);

/// In-place inverse: conjugate, fft, conjugate, divide by N.
void ifft(ComplexSequence& x);

/// The straightforward versions, kept as the reference for the fast ones.
void fftReference(ComplexSequence& x);
void ifftReference(ComplexSequence& x);

}  // namespace OrvFFT
