// PeakExtractor: conversions between fixed-capacity arrays of the library's
// native form and the host's lists, with cArray and cPeakRecord as their
// managed mirrors.
using System;
using System.Collections.Generic;

namespace Korvane
{
    /// <summary>A fixed-capacity array of 5000 elements that never grows: the
    /// managed mirror of the library's native arrays. Append stores an element
    /// while there is room and drops it silently once the array is full.</summary>
    public sealed class cArray<T>
    {
        public const int kCapacity = 5000;

        public readonly T[] mData = new T[kCapacity];
        public int mCount;
        public int mCapacity = kCapacity;

        /// <summary>Copies element into the next free slot; does nothing when full.</summary>
        public void Append(T element)
        {
            if (mCount < mCapacity)
            {
                mData[mCount] = element;
                ++mCount;
            }
        }

        public T this[int i]
        {
            get { return mData[i]; }
            set { mData[i] = value; }
        }
    }

    /// <summary>One peak in the library's native form. A new record has every
    /// field 0. Positions and lengths are in samples.</summary>
    public struct cPeakRecord
    {
        public int mOrder;
        public short mMaxSize;
        public short mMinSize;
        public float mRatio;
        public int mFromOrder;
        public int mToOrder;
        public ushort mIntervalLength;
        public int mDistance;
        public int mMinSizeOrder;
        public sbyte mHalfWave;
        public short mAvgFrameValue;
        public byte mSp;
        public short mMinAvgFrameValue;
        public short mMaxAvgFrameValue;
    }

    /// <summary>Moves peak positions and peak records between native-form
    /// arrays and host lists. The conversions only append to their destination
    /// and never change their source.</summary>
    public class PeakExtractor
    {
        public PeakExtractor()
        {
        }

        /// <summary>Appends the positions of peakArray[0], [1] and [2] to
        /// p1PeakList, p2PeakList and p3PeakList, in this order.</summary>
        public static void ConvertPeakLists(cArray<int>[] peakArray, List<int> p1PeakList,
                                            List<int> p2PeakList, List<int> p3PeakList)
        {
            NativeMethods.RequireElements(peakArray, 3, "peakArray");
            if (p1PeakList == null || p2PeakList == null || p3PeakList == null)
            {
                throw new ArgumentNullException(p1PeakList == null ? "p1PeakList" : p2PeakList == null ? "p2PeakList" : "p3PeakList");
            }
            ConvertPeakLists(peakArray[0], p1PeakList);
            ConvertPeakLists(peakArray[1], p2PeakList);
            ConvertPeakLists(peakArray[2], p3PeakList);
        }

        /// <summary>Host to native: appends one record per element of
        /// pPeakList, carrying order, maximum and minimum size, distance, half
        /// wave and average frame value; every other native field is 0. A full
        /// array drops the rest silently.</summary>
        public static void ConvertPeakLists(cArray<cPeakRecord> peakArray, List<PeakRecord> pPeakList)
        {
            if (peakArray == null || pPeakList == null)
            {
                throw new ArgumentNullException(peakArray == null ? "peakArray" : "pPeakList");
            }
            for (int i = 0; i < pPeakList.Count; ++i)
            {
                PeakRecord r = pPeakList[i];
                cPeakRecord n = new cPeakRecord();
                n.mMaxSize = r.GetMaxSize();
                n.mMinSize = r.GetMinSize();
                n.mDistance = r.GetDistance();
                n.mHalfWave = r.GetHalfWave();
                n.mOrder = r.GetOrder();
                n.mAvgFrameValue = r.GetAvgValue();
                peakArray.Append(n);
            }
        }

        /// <summary>Native to host: appends one PeakRecord per native record,
        /// with the interval length read as signed 16-bit and the minimum and
        /// maximum average frame values; mAvgDiffValueAbs is 0.</summary>
        public static void ConvertPeakLists(List<PeakRecord> pPeakList, cArray<cPeakRecord> peakArray)
        {
            if (peakArray == null || pPeakList == null)
            {
                throw new ArgumentNullException(peakArray == null ? "peakArray" : "pPeakList");
            }
            for (uint i = 0; i < (uint)peakArray.mCount; ++i)
            {
                cPeakRecord n = peakArray.mData[i];
                PeakRecord r = new PeakRecord(n.mMinSize, n.mMaxSize, n.mDistance, n.mHalfWave,
                                              n.mOrder, n.mAvgFrameValue, 0);
                r.SetIntervalLength(unchecked((short)n.mIntervalLength));
                r.SetMinAvgFrameValue(n.mMinAvgFrameValue);
                r.SetMaxAvgFrameValue(n.mMaxAvgFrameValue);
                pPeakList.Add(r);
            }
        }

        private static void ConvertPeakLists(cArray<int> peakArray, List<int> peakList)
        {
            for (int i = 0; i < peakArray.mCount; ++i)
            {
                peakList.Add(peakArray.mData[i]);
            }
        }
    }
}
