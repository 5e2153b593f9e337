// SignalStat: the host's copy of one phase's signal statistics.
#pragma once

#include <cstdint>

#include "csignalstat.h"
#include "korvane_export.h"

namespace Korvane {

/// Signal statistics of one phase, mirroring cSignalStat field by field. The
/// classification leaves the native record at its defaults, so a filled
/// SignalStat holds those (65535 in the three 16-bit unsigned fields).
class KORVANE_API SignalStat {
public:
    /// Every field 0 (unlike cSignalStat, whose defaults Set copies in).
    SignalStat() = default;
    /// Copies all nineteen fields of `st`.
    void Set(const cSignalStat& st);

    uint16_t scatteringValue = 0;
    int16_t maxAvgFrameValue = 0;
    int16_t minAvgFrameValue = 0;
    int16_t signalValuePi4 = 0;
    int16_t signalValue54Pi = 0;
    uint16_t minPeakSizeAbsThreshold = 0;
    uint16_t maxPeakSizeAbsThreshold = 0;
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
