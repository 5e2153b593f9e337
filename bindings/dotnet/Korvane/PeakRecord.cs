// PeakRecord: the host's copy of one detected peak.
namespace Korvane
{
    /// <summary>One peak as the host sees it, behind accessors. Positions and
    /// lengths are in samples, sizes and frame values in sample steps.</summary>
    public class PeakRecord
    {
        private short mMinSize;
        private short mMaxSize;
        private int mDistance;
        private sbyte mHalfWave;
        private int mOrder;
        private short mAvgFrameValue;
        private short mAvgDiffValueAbs;
        private short mIntervalLength;
        private short mMinAvgFrameValue;
        private short mMaxAvgFrameValue;

        /// <summary>Every field 0.</summary>
        public PeakRecord()
        {
        }

        /// <summary>Sets the seven named fields (minimum size first); interval
        /// length and the minimum and maximum average frame values are 0.</summary>
        public PeakRecord(short minSize, short maxSize, int dist, sbyte halfWave, int order,
                          short avgFrameValue, short avgDiffValueAbs)
        {
            mMinSize = minSize;
            mMaxSize = maxSize;
            mDistance = dist;
            mHalfWave = halfWave;
            mOrder = order;
            mAvgFrameValue = avgFrameValue;
            mAvgDiffValueAbs = avgDiffValueAbs;
        }

        public short GetMinSize() { return mMinSize; }
        public void SetMinSize(short minSize) { mMinSize = minSize; }
        public short GetMaxSize() { return mMaxSize; }
        public void SetMaxSize(short maxSize) { mMaxSize = maxSize; }
        public int GetDistance() { return mDistance; }
        public void SetDistance(int distance) { mDistance = distance; }
        public sbyte GetHalfWave() { return mHalfWave; }
        public void SetHalfWave(sbyte halfWave) { mHalfWave = halfWave; }
        public int GetOrder() { return mOrder; }
        public void SetOrder(int order) { mOrder = order; }
        /// <summary>The average frame value of the frame the peak starts in.</summary>
        public short GetAvgValue() { return mAvgFrameValue; }
        public void SetAvgFrameValue(short avgFrameValue) { mAvgFrameValue = avgFrameValue; }
        public short GetAvgDiffValueAbs() { return mAvgDiffValueAbs; }
        public void SetAvgDiffValueAbs(short avgDiffValueAbs) { mAvgDiffValueAbs = avgDiffValueAbs; }
        /// <summary>The native window length read as signed: 40000 becomes -25536.</summary>
        public short GetIntervalLength() { return mIntervalLength; }
        public void SetIntervalLength(short intervalLength) { mIntervalLength = intervalLength; }
        public short GetMinAvgFrameValue() { return mMinAvgFrameValue; }
        public void SetMinAvgFrameValue(short minAvgFrameValue) { mMinAvgFrameValue = minAvgFrameValue; }
        public short GetMaxAvgFrameValue() { return mMaxAvgFrameValue; }
        public void SetMaxAvgFrameValue(short maxAvgFrameValue) { mMaxAvgFrameValue = maxAvgFrameValue; }

        /// <summary>Prints the record's line: "Order: %d \t Value/Size/AvgDValueA:
        /// ..." or, for an order of -1, the same line without the order.</summary>
        public unsafe void Print()
        {
            NativePeakRecord r = ToNative();
            NativeMethods.Check(NativeMethods.korvane_peak_record_print(&r));
        }

        internal NativePeakRecord ToNative()
        {
            NativePeakRecord r = new NativePeakRecord();
            r.mMinSize = mMinSize;
            r.mMaxSize = mMaxSize;
            r.mDistance = mDistance;
            r.mHalfWave = mHalfWave;
            r.mOrder = mOrder;
            r.mAvgFrameValue = mAvgFrameValue;
            r.mAvgDiffValueAbs = mAvgDiffValueAbs;
            r.mIntervalLength = mIntervalLength;
            r.mMinAvgFrameValue = mMinAvgFrameValue;
            r.mMaxAvgFrameValue = mMaxAvgFrameValue;
            return r;
        }

        internal static PeakRecord FromNative(NativePeakRecord r)
        {
            PeakRecord record = new PeakRecord(r.mMinSize, r.mMaxSize, r.mDistance, r.mHalfWave,
                                               r.mOrder, r.mAvgFrameValue, r.mAvgDiffValueAbs);
            record.mIntervalLength = r.mIntervalLength;
            record.mMinAvgFrameValue = r.mMinAvgFrameValue;
            record.mMaxAvgFrameValue = r.mMaxAvgFrameValue;
            return record;
        }
    }
}
