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
            if (mCount < mCapacity && mCount < mData.Length)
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
    /// and never change their source. A source array's mCount of 0 or less
    /// appends nothing; one above the 5000 elements it holds, or a destination
    /// array whose mCount is negative or above them, raises
    /// ArgumentOutOfRangeException. A failing call changes nothing.</summary>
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
            string[] names = { "peakArray[0]", "peakArray[1]", "peakArray[2]" };
            int[] counts = new int[3];
            for (int p = 0; p < 3; ++p)
            {
                counts[p] = SourceCount(peakArray[p], names[p]);
            }
            AppendPositions(peakArray[0], counts[0], p1PeakList);
            AppendPositions(peakArray[1], counts[1], p2PeakList);
            AppendPositions(peakArray[2], counts[2], p3PeakList);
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
            if (peakArray.mCount < 0 || peakArray.mCount > peakArray.mData.Length)
            {
                throw new ArgumentOutOfRangeException("peakArray", "mCount " + peakArray.mCount +
                                                      " is not within 0.." + peakArray.mData.Length);
            }
            for (int i = 0; i < pPeakList.Count; ++i)
            {
                if (pPeakList[i] == null)
                {
                    throw new ArgumentNullException("pPeakList", "element " + i + " is null");
                }
            }
            int room = Math.Min(peakArray.mCapacity, peakArray.mData.Length) - peakArray.mCount;
            for (int i = 0; i < pPeakList.Count && i < room; ++i)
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
            int count = SourceCount(peakArray, "peakArray");
            for (int i = 0; i < count; ++i)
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

        // The elements a source array holds: none for a count of 0 or less.
        private static int SourceCount<T>(cArray<T> peakArray, string name)
        {
            if (peakArray.mCount > peakArray.mData.Length)
            {
                throw new ArgumentOutOfRangeException(name, "mCount " + peakArray.mCount +
                                                      " is more than the " + peakArray.mData.Length +
                                                      " elements the array holds");
            }
            return Math.Max(peakArray.mCount, 0);
        }

        private static void AppendPositions(cArray<int> peakArray, int count, List<int> peakList)
        {
            for (int i = 0; i < count; ++i)
            {
                peakList.Add(peakArray.mData[i]);
            }
        }
    }
}
