#include "signalstat.h"

namespace Korvane {

void SignalStat::Set(const cSignalStat& st)
{
    scatteringValue = st.scatteringValue;
    maxAvgFrameValue = st.maxAvgFrameValue;
    minAvgFrameValue = st.minAvgFrameValue;
    signalValuePi4 = st.signalValuePi4;
    signalValue54Pi = st.signalValue54Pi;
    minPeakSizeAbsThreshold = st.minPeakSizeAbsThreshold;
    maxPeakSizeAbsThreshold = st.maxPeakSizeAbsThreshold;
    highPeakCount = st.highPeakCount;
    longIntervalCount = st.longIntervalCount;
    symmetricPeakCount = st.symmetricPeakCount;
    needlePeakCount = st.needlePeakCount;
    faultPeakCount = st.faultPeakCount;
    candidatePeakCount = st.candidatePeakCount;
    peakWithReactionCount_P = st.peakWithReactionCount_P;
    peakWithReactionCount_N = st.peakWithReactionCount_N;
    N_psr_01 = st.N_psr_01;
    N_psr_12 = st.N_psr_12;
    N_spr_12 = st.N_spr_12;
    N_spr_23 = st.N_spr_23;
}

}  // namespace Korvane
