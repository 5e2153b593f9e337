// Internal: the three-phase peak extraction (frame statistics, validity check,
// peak scanner and coincidence loop). Not part of the public API.
#pragma once

#include <cstdint>

#include "cpeaklist.h"

namespace Korvane {

/// Appends the coincident peaks of phase p to *peakLists[p]. Returns -1 when a
/// phase has fewer than three distinct frame levels (no list is touched),
/// otherwise the number of coincidence groups examined.
///
/// Phases are cut into frames of 20000 samples; samples after the last whole
/// frame are never read. Positions are int32, so at most INT32_MAX / 20000
/// frames (2147480000 samples) are analysed; later samples are treated like
/// that tail. Uses the AVX2 kernels when the CPU has them.
int32_t ExtractPeaks_3P(const int8_t* const* pData, uint32_t signalCount, uint32_t dataLength,
                        cPeakList* const* peakLists);

namespace detail {

/// The straightforward version of ExtractPeaks_3P, which stores every
/// deviation value: the reference the fast kernels are compared against.
/// Same arguments and results.
int32_t ExtractPeaks_3P_Reference(const int8_t* const* pData, uint32_t signalCount,
                                  uint32_t dataLength, cPeakList* const* peakLists);

}  // namespace detail

}  // namespace Korvane
