// Internal: the kernels of the three-phase peak extraction, a portable
// version and an AVX2 one of each, with identical results.
#pragma once

#include <cmath>
#include <cstdint>

#include "analysis_rules.h"
#include "kernel_dispatch.h"

namespace Korvane::detail {

inline constexpr int32_t kFrameSamples = rules::kFrameLength;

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
    return static_cast<int16_t>(std::roundf(static_cast<float>(absDeviationSum) / static_cast<float>(kFrameSamples)));
}

/// Start band of a frame: a sample x can start a window only if
/// |x - A| > T = 4 S + 4, that is x < low or x > high.
struct StartBand {
    int8_t low;   ///< max(A - T, -128)
    int8_t high;  ///< min(A + T, 127)
};

inline StartBand StartBandOf(FrameSummary fs)
{
    const int32_t t = rules::StartThreshold(fs.scatteringValue);
    return {static_cast<int8_t>(fs.avgFrameValue - t < -128 ? -128 : fs.avgFrameValue - t),
            static_cast<int8_t>(fs.avgFrameValue + t > 127 ? 127 : fs.avgFrameValue + t)};
}

/// Start candidates are kept per block of 32 samples; a frame is 625 blocks.
inline constexpr int32_t kBlockSamples = 32;
inline constexpr int32_t kBlocksPerFrame = kFrameSamples / kBlockSamples;
static_assert(kBlocksPerFrame * kBlockSamples == kFrameSamples);

/// Words of the candidate bit set of `frames` frames: one bit per block.
inline size_t CandidateWords(uint32_t frames)
{
    return (static_cast<size_t>(frames) * kBlocksPerFrame + 63) / 64;
}

/// Clears the bits first .. last - 1 of a bit set (bit b is bit b % 64 of
/// word b / 64).
void ClearBits(uint64_t* bits, size_t first, size_t last);

/// The frame pass of one phase, each sample read from memory once: A and S of
/// each of the `frames` frames of 20000 samples at `x` into out[f], and the
/// start candidates: bit b of `candidates` (bit b % 64 of word b / 64) is set
/// exactly when block b holds a sample outside its frame's start band. Writes
/// all CandidateWords(frames) words.
void FramePassPortable(const int8_t* x, uint32_t frames, FrameSummary* out, uint64_t* candidates);
#if KORVANE_AVX2_KERNELS
/// The same with AVX2; call only when the CPU has it.
__attribute__((target("avx2"))) void FramePassAvx2(const int8_t* x, uint32_t frames,
                                                   FrameSummary* out, uint64_t* candidates);
#endif

/// Extremes of one peak window: the most positive and the most negative
/// deviation value above the continuation threshold, each at its first
/// position (-1 and 1 at position -1 while there is none), and the last
/// position above the threshold.
struct WindowScan {
    int32_t maxValue = -1;
    int32_t maxPos = -1;
    int32_t minValue = 1;
    int32_t minPos = -1;
    int32_t lastAbove = -1;
};

/// Scans the window that starts at `start`, an above-threshold position:
/// from there on while below `scanEnd`, up to the third consecutive position
/// with |x - A| <= threshold, A taken from avgFrame per frame of 20000.
WindowScan ScanWindowPortable(const int8_t* x, const int16_t* avgFrame, int32_t start,
                              int32_t scanEnd, int32_t threshold);
#if KORVANE_AVX2_KERNELS
/// The same with AVX2; call only when the CPU has it.
__attribute__((target("avx2"))) WindowScan ScanWindowAvx2(const int8_t* x, const int16_t* avgFrame,
                                                          int32_t start, int32_t scanEnd,
                                                          int32_t threshold);
#endif

/// First k in [from, 32) with block[k] < lo or block[k] > hi, 32 if none;
/// `block` points to 32 readable samples.
int32_t FindOutsidePortable(const int8_t* block, int32_t from, int8_t lo, int8_t hi);
#if KORVANE_AVX2_KERNELS
/// The same with AVX2; call only when the CPU has it.
__attribute__((target("avx2"))) int32_t FindOutsideAvx2(const int8_t* block, int32_t from,
                                                        int8_t lo, int8_t hi);
#endif

}  // namespace Korvane::detail
