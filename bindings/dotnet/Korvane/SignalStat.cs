// SignalStat: the host's copy of one phase's signal statistics.
namespace Korvane
{
    /// <summary>Signal statistics of one phase. No operation computes them: a
    /// classification hands back the defaults (65535 in scatteringValue and
    /// the two thresholds, 0 elsewhere). A new object holds 0 everywhere.</summary>
    public class SignalStat
    {
        public ushort scatteringValue;
        public short maxAvgFrameValue;
        public short minAvgFrameValue;
        public short signalValuePi4;
        public short signalValue54Pi;
        public ushort minPeakSizeAbsThreshold;
        public ushort maxPeakSizeAbsThreshold;
        public uint highPeakCount;
        public uint longIntervalCount;
        public uint symmetricPeakCount;
        public uint needlePeakCount;
        public uint faultPeakCount;
        public uint candidatePeakCount;
        public uint peakWithReactionCount_P;
        public uint peakWithReactionCount_N;
        public uint N_psr_01;
        public uint N_psr_12;
        public uint N_spr_12;
        public uint N_spr_23;

        public SignalStat()
        {
        }

        /// <summary>Copies all nineteen fields of the library's record.</summary>
        internal void Set(NativeSignalStat st)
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
    }
}
