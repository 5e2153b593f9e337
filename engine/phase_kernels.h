// Internal: the frame kernels of the three-phase peak extraction, a portable
// version and an AVX2 one with identical results.
#pragma once

#include <cmath>
#include <cstdint>

namespace Korvane::detail {

inline constexpr int32_t kFrameSamples = 20000;
inline constexpr int32_t kMaskWordsPerFrame = kFrameSamples / 32;

/// Average frame value A (sample sum / 20000, truncated toward zero) and
/// scattering value S of one frame.
struct FrameSummary {
    int16_t avgFrameValue;
    int16_t scatteringValue;
};

/// Scattering value from the frame's sum of |x - A|: the single-precision
/// mean rounded half away from zero.
inline int16_t ScatteringValue(uint32_t absDeviationSum)
{
    return static_cast<int16_t>(std::roundf(static_cast<float>(absDeviationSum) / 20000.0f));
}

/// Summarises the 20000 samples at `x` and writes the frame's start mask:
/// bit j of mask[w] (625 words) is set when |x[32 w + j] - A| > 4 S + 4.
FrameSummary SummariseFramePortable(const int8_t* x, uint32_t* mask);

/// The same with AVX2; call only when the CPU has it.
__attribute__((target("avx2"))) FrameSummary SummariseFrameAvx2(const int8_t* x, uint32_t* mask);

}  // namespace Korvane::detail
