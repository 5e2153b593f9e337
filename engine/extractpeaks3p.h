// Internal: the three-phase peak extraction (frame statistics, validity check,
// peak scanner and coincidence loop). Not part of the public API.
#pragma once

#include <cstdint>

#include "cpeaklist.h"

namespace Korvane {

/// Appends the coincident peaks of phase p to *peakLists[p]. Returns -1 when a
/// phase has fewer than three distinct frame levels (no list is touched),
/// otherwise the number of coincidence groups examined.
int32_t ExtractPeaks_3P(const int8_t* const* pData, uint32_t signalCount, uint32_t dataLength,
                        cPeakList* const* peakLists);

}  // namespace Korvane
