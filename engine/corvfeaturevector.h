// cOrvFeatureVector: the feature vector of one phase.
#pragma once

#include <cstdint>

namespace Korvane {

/// Features of one phase. The identity fields start at -1, everything else at
/// 0. The three-phase classification fills N_C, N_F, the six polarity counts
/// and AvgAbsSize; the other fields keep what the creator stored.
struct cOrvFeatureVector {
    int32_t idMeasurement = -1;
    int32_t phase = -1;
    int32_t annotation = -1;
    uint32_t N_C = 0;   ///< number of peaks
    uint32_t N_F = 0;   ///< same as N_C
    float R_N_FC = 0.0f;
    uint32_t N_p = 0;   ///< peaks in frames of average 0 or more
    uint32_t N_n = 0;   ///< peaks in frames of negative average
    float R_pn = 0.0f;
    uint32_t N_near = 0;
    float R_near = 0.0f;
    uint32_t N_pp = 0;  ///< non-negative frame, non-negative peak
    uint32_t N_pn = 0;  ///< non-negative frame, negative peak
    float R_p = 0.0f;
    uint32_t N_np = 0;  ///< negative frame, non-negative peak
    uint32_t N_nn = 0;  ///< negative frame, negative peak
    float R_n = 0.0f;
    float R_psr = 0.0f;
    float R_spr = 0.0f;
    uint32_t N_wrp = 0;
    uint32_t N_wrn = 0;
    float PLR = 0.0f;
    float AvgAbsSize = 0.0f;  ///< mean |peak size|, truncated to a whole number
    float AvgIntervalLen = 0.0f;
    float AvgNearPeakDistance = 0.0f;
    float AvgSizeRatio = 0.0f;
};

}  // namespace Korvane
