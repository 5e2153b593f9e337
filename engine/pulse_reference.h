// Internal: the straightforward pulse extractor and the pieces it shares with
// the fast one. Not part of the public API.
#pragma once

#include <cstdint>

#include "cpeaklist.h"

namespace Korvane::detail {

/// Window geometry and limits of the pulse test, in samples and sample units.
inline constexpr int32_t kPulseHalfWindow = 40;   ///< window: centre - 40 .. centre + 40
inline constexpr int32_t kPulseHalfInner = 1;     ///< inner part: centre - 1 .. centre + 1
inline constexpr int32_t kPulseOuterRangeLimit = 10;
inline constexpr int32_t kPulseMinExcess = 4;     ///< inner range must exceed outer + 4
inline constexpr int32_t kPulseMaxExcess = 15;    ///< ... and stay below outer + 15
inline constexpr int32_t kPulseFloorMargin = 2;   ///< inner minimum >= outer minimum - 2
inline constexpr int16_t kPulseRecordSize = 10;   ///< mMaxSize of every pulse record

/// The pulse test of one window from its inner and outer extremes.
inline bool IsPulse(int32_t innerMax, int32_t innerMin, int32_t outerMax, int32_t outerMin)
{
    const int32_t innerRange = innerMax - innerMin;
    const int32_t outerRange = outerMax - outerMin;
    return outerRange < kPulseOuterRangeLimit && innerRange > outerRange + kPulseMinExcess &&
           innerRange < outerRange + kPulseMaxExcess && innerMin >= outerMin - kPulseFloorMargin;
}

/// Appends the record of a pulse centred at `order` to `list` (dropped when the
/// list is full) and, with `print`, writes its "#Peak" line to the text sink.
void EmitPulse(int32_t order, cPeakList* list, bool print);

/// Reference pulse extractor: reads the 81 window samples of every centre, each
/// position reduced modulo `dataLength`. Produces the same records and lines as
/// cPeakExtractor::ExtractPeaksPL; tests and benchmarks compare against it.
void ExtractPeaksPLReference(const int8_t* pData, int32_t dataLength, cPeakList* list, bool print);

}  // namespace Korvane::detail
