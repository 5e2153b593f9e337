// Internal: the three-phase peak extraction (frame statistics, validity check,
// peak scanner and coincidence loop). Not part of the public API.
#pragma once

#include <cstdint>
#include <vector>

#include "cpeaklist.h"

namespace Korvane {

/// The frame figures of one phase, as the extraction uses them: per frame f
/// of 20000 samples its level A(f) (average frame value), its scattering value
/// S(f), and whether it lies within the frame limits (1) or beyond 85 % of the
/// phase's extreme levels (0), so that no peak window can start in it.
struct PhaseFrames {
    std::vector<int16_t> level;
    std::vector<int16_t> scattering;
    std::vector<uint8_t> used;
};

/// Appends the coincident peaks of phase p to *peakLists[p]. Returns -1 when a
/// phase has fewer than three distinct frame levels (no list is touched),
/// otherwise the number of coincidence groups examined.
///
/// Phases are cut into frames of 20000 samples; samples after the last whole
/// frame are never read. Positions are int32, so at most INT32_MAX / 20000
/// frames (2147480000 samples) are analysed; later samples are treated like
/// that tail. Uses the AVX2 kernels when the CPU has them.
///
/// `frames`: null, or `signalCount` elements that receive each phase's frame
/// figures (replacing what they held). The figures of every phase are given,
/// also when the validity check fails.
int32_t ExtractPeaks_3P(const int8_t* const* pData, uint32_t signalCount, uint32_t dataLength,
                        cPeakList* const* peakLists, PhaseFrames* frames = nullptr);

namespace detail {

/// The straightforward version of ExtractPeaks_3P, which stores every
/// deviation value: the reference the fast kernels are compared against.
/// Same arguments and results.
int32_t ExtractPeaks_3P_Reference(const int8_t* const* pData, uint32_t signalCount,
                                  uint32_t dataLength, cPeakList* const* peakLists,
                                  PhaseFrames* frames = nullptr);

}  // namespace detail

}  // namespace Korvane
