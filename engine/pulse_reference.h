// Internal: the straightforward pulse extractor and the pieces it shares with
// the fast one. Not part of the public API.
#pragma once

#include <cstdint>

#include "analysis_rules.h"
#include "cpeaklist.h"

namespace Korvane::detail {

// Window geometry and limits of the pulse test, in samples and sample units.
using rules::kPulseFloorMargin;
using rules::kPulseHalfInner;
using rules::kPulseHalfWindow;
using rules::kPulseMaxExcess;
using rules::kPulseMinExcess;
using rules::kPulseOuterRangeLimit;
using rules::kPulseRecordSize;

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
