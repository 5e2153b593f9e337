// cPeakExtractor: the single-signal pulse extractor.
#pragma once

#include <cstdint>

#include "cpeaklist.h"
#include "korvane_export.h"

namespace Korvane {

/// Finds narrow rising pulses in one signal with a circular 81-sample window.
/// Stateless; create one per call.
class KORVANE_API cPeakExtractor {
public:
    /// Appends one record (mOrder = centre, mMaxSize = 10, all else 0) to `list`
    /// for every centre position whose window holds a pulse, in ascending
    /// order, after the records the list already holds; a full list drops them
    /// silently. With `print` writes one "#Peak" line per pulse to the text sink, also
    /// for dropped records. Nothing happens for dataLength <= 0. `pData` must
    /// hold `dataLength` samples; the caller owns it and the list.
    void ExtractPeaksPL(const int8_t* pData, int32_t dataLength, cPeakList* list, bool print);
};

}  // namespace Korvane
