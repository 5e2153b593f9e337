// OrvFFT: removes a band of frequency bins from a signed 8-bit signal and
// writes the spectrum of a synthetic test sine. This is the library's only
// public header.
#pragma once

#include <cstdint>

#if defined(ORVFFT_BUILDING)
#  define ORVFFT_API __attribute__((visibility("default")))
#else
#  define ORVFFT_API
#endif

namespace OrvFFT {

/// The library's interface. Lengths must be 0 or a power of two; the buffers
/// stay owned by the caller. Every call allocates its own working storage and
/// releases it before returning, with one exception that changes no result:
/// the twiddle factors of each length from 32 to 65536 are made at its first
/// use and kept, immutable, for the rest of the process (under 800 KiB for
/// all of those lengths together), shared by every thread. Calls on any
/// number of threads may run at once. Where that storage cannot be
/// allocated, the call makes its own twiddles, as longer lengths always do.
///
/// Accuracy: the transforms are radix-2 with twiddle factors from a
/// recurrence (each twiddle the previous one times the pass's rotation,
/// which comes from one cosine and one sine by repeated squaring). Every
/// path, the vectorised ones included, follows that recurrence and the order
/// of every butterfly bit for bit, so the output is the same on every CPU and
/// in every release. The price is the recurrence's rounding error, which
/// grows with the length: measured against an exact discrete Fourier
/// transform, the relative error of the spectrum is about 2e-13 at 4096
/// samples, 2e-12 at 65536 and 1e-10 at 2^20. The samples written are
/// truncated toward zero, so an output can come back one step closer to zero
/// where the round trip leaves a value just short of an integer.
///
///     std::vector<int8_t> signal(1024), filtered(1024);
///     // ... fill signal ...
///     OrvFFT::OrvFFT::FilterFrequencies(1024, signal.data(), filtered.data(), 50, 60);
class ORVFFT_API OrvFFT {
public:
    OrvFFT() = default;

    /// Band-stop filter. Transforms the first `size` samples of `input`, sets
    /// bins `from`..`to` and their mirror bins size-from..size-to to zero,
    /// transforms back and writes the real parts, truncated toward zero and
    /// wrapped to 8 bits, to `output[0..size)`. `from` > `to` zeroes nothing.
    /// The whole input is read before the first output sample is written, so
    /// `input` and `output` may be the same buffer.
    /// Throws std::invalid_argument, before writing anything, when `size` is
    /// neither 0 nor a power of two, or when `from` <= `to` and the band does
    /// not lie within 1..size-1; std::bad_alloc when `size` exceeds 0x0FFFFFFF.
    static void FilterFrequencies(uint32_t size, const int8_t* input, int8_t* output, int32_t from,
                                  int32_t to);

    /// Writes to `signal[0..size)` the real parts of the spectrum of ten sine
    /// cycles over `size` samples, scaled so that the largest magnitude is 100
    /// and centred: bin 0 lands at index size/2. Same errors as
    /// FilterFrequencies for `size`.
    static void Test(uint32_t size, int8_t* signal);
};

}  // namespace OrvFFT
