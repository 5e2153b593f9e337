// Internal: the band-stop filter and the test spectrum behind the OrvFFT class.
#pragma once

#include <cstdint>

namespace OrvFFT {

/// See OrvFFT::FilterFrequencies.
void filterFrequencies(uint32_t length, const int8_t* input, int8_t* output, int32_t from, int32_t to);

/// See OrvFFT::Test.
void test(uint32_t length, int8_t* signal);

/// The same operations on the straightforward transforms, fftReference and
/// ifftReference: the reference the fast versions must match byte for byte.
void filterFrequenciesReference(uint32_t length, const int8_t* input, int8_t* output, int32_t from, int32_t to);
void testReference(uint32_t length, int8_t* signal);

/// A filtered or scaled value as a sample: truncated toward zero to 32 bits,
/// then the low 8 bits. NaN gives 0; values outside the int32_t range are
/// limited to it first.
int8_t toSample(double v);

}  // namespace OrvFFT
