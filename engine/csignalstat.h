// cSignalStat: per-phase signal statistics handed to the host.
#pragma once

#include <cstdint>

namespace Korvane {

/// Per-phase signal statistics. No operation computes them: the host receives
/// these defaults.
struct cSignalStat {
    uint16_t scatteringValue = 65535;
    int16_t maxAvgFrameValue = 0;
    int16_t minAvgFrameValue = 0;
    int16_t signalValuePi4 = 0;
    int16_t signalValue54Pi = 0;
    uint16_t minPeakSizeAbsThreshold = 65535;
    uint16_t maxPeakSizeAbsThreshold = 65535;
    uint32_t highPeakCount = 0;
    uint32_t longIntervalCount = 0;
    uint32_t symmetricPeakCount = 0;
    uint32_t needlePeakCount = 0;
    uint32_t faultPeakCount = 0;
    uint32_t candidatePeakCount = 0;
    uint32_t peakWithReactionCount_P = 0;
    uint32_t peakWithReactionCount_N = 0;
    uint32_t N_psr_01 = 0;
    uint32_t N_psr_12 = 0;
    uint32_t N_spr_12 = 0;
    uint32_t N_spr_23 = 0;
};

}  // namespace Korvane
