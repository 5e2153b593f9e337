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

/// The library's interface. It has no state: every call allocates its own
/// working storage and releases it before returning. Lengths must be 0 or a
/// power of two; the buffers stay owned by the caller.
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
