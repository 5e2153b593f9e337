// Internal: the three-phase classification on the caller's peak lists, for
// the entry points that hand back more than ClassifySignal_3P does. Not part
// of the public API.
#pragma once

#include <cstdint>

#include "carray.h"
#include "cfeaturevector_c3p.h"
#include "cpeaklist.h"
#include "extractpeaks3p.h"

namespace Korvane::detail {

/// cPeakClassifier::ClassifySignal_3P with `peakLists` (signalCount empty
/// lists) kept by the caller, which then hold the peaks the features were
/// derived from, and with `frames` (null, or signalCount elements) receiving
/// the frame figures of ExtractPeaks_3P. Same result and text.
float ClassifySignal_3P(const int8_t* const* pData, uint32_t dataLength, uint32_t signalCount,
                        cFeatureVector_c3p* fvArray, cArray<int32_t>** resultPeakList,
                        cPeakList* const* peakLists, PhaseFrames* frames);

}  // namespace Korvane::detail
