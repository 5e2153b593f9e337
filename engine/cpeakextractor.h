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
    /// Appends one record (mOrder = centre, mMaxSize = 10) to `list` for every
    /// centre position whose window holds a pulse, and with `print` writes one
    /// "#Peak" line per pulse to stdout, also when the list is full. Nothing
    /// happens for dataLength <= 0. `pData` must hold `dataLength` samples.
    void ExtractPeaksPL(const int8_t* pData, int32_t dataLength, cPeakList* list, bool print);
};

}  // namespace Korvane
