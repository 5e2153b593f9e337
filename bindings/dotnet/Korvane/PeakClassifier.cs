// PeakClassifier: the host's entry points to the three-phase classification,
// the single-signal pulse check and the peak distance histogram.
using System;
using System.Collections.Generic;

namespace Korvane
{
    /// <summary>
    /// Static operations that run one library call each: the library creates
    /// what it needs, the results are copied into the caller's objects and
    /// lists, and nothing survives the call. Lists are only appended to.
    /// The library's lines go to standard output (flushed after each call);
    /// the result line is written through System.Console.
    /// Errors: ArgumentNullException for a missing object, array or list, or
    /// a null sample pointer with samples to read; ArgumentOutOfRangeException
    /// for arrays that are too short; OutOfMemoryException when the library's
    /// storage cannot be allocated. A failing call changes nothing.
    /// </summary>
    public class PeakClassifier
    {
        // The most sample tables one classification takes, as the library's rule.
        private const uint MaxSignals = 1024;

        public PeakClassifier()
        {
        }

        /// <summary>Scans dataLength samples at pData for narrow rising
        /// pulses, printing one "#Peak" line per pulse, appends up to 5000
        /// found peaks to pPeakList and prints "Fault: %d; #Peaks: %d".
        /// Returns true (fault) from 29 peaks on.</summary>
        public static unsafe bool ClassifySignalPl(sbyte* pData, int dataLength, List<PeakRecord> pPeakList)
        {
            if (pPeakList == null)
            {
                throw new ArgumentNullException("pPeakList");
            }
            if (pData == null && dataLength > 0)
            {
                throw new ArgumentNullException("pData");
            }
            NativePeakRecord[] peaks = new NativePeakRecord[NativeMethods.Capacity];
            int count;
            int fault;
            fixed (NativePeakRecord* p = peaks)
            {
                NativeMethods.Check(NativeMethods.korvane_classify_signal_pl(
                    pData, dataLength, p, (uint)peaks.Length, &count, &fault));
            }
            for (int i = 0; i < count; ++i)
            {
                pPeakList.Add(PeakRecord.FromNative(peaks[i]));
            }
            return fault != 0;
        }

        /// <summary>The same on the first dataLength samples of pData
        /// (ArgumentOutOfRangeException if it holds fewer).</summary>
        public static unsafe bool ClassifySignalPl(sbyte[] pData, int dataLength, List<PeakRecord> pPeakList)
        {
            RequireSamples(pData, dataLength > 0 ? (uint)dataLength : 0, "pData");
            fixed (sbyte* p = pData)
            {
                return ClassifySignalPl(p, dataLength, pPeakList);
            }
        }

        /// <summary>Classifies three phases of dataLength samples each. Writes
        /// the features of phase i into fvArray_dnet[i] and the (default)
        /// signal statistics into sigStatArray_dnet[i]; with
        /// resultPeakListGenerate appends each phase's peak positions to its
        /// list, otherwise leaves the lists alone. Prints the library's lines,
        /// then "Result: R". Returns -1 when the measurement cannot be
        /// analysed, else 0 or the mean phase weight (0.6 to 1).</summary>
        public static unsafe float ClassifySignal_3Phases(sbyte* pData1, sbyte* pData2, sbyte* pData3,
                                                          uint dataLength, FeatureVector_c3p[] fvArray_dnet,
                                                          SignalStat[] sigStatArray_dnet,
                                                          List<int> p1PeakList, List<int> p2PeakList,
                                                          List<int> p3PeakList, bool resultPeakListGenerate)
        {
            NativeMethods.RequireElements(fvArray_dnet, 3, "fvArray_dnet");
            NativeMethods.RequireElements(sigStatArray_dnet, 3, "sigStatArray_dnet");
            List<int>[] lists = { p1PeakList, p2PeakList, p3PeakList };
            if (resultPeakListGenerate)
            {
                NativeMethods.RequireElements(lists, 3, "p1PeakList, p2PeakList, p3PeakList");
            }
            sbyte** data = stackalloc sbyte*[3];
            data[0] = pData1;
            data[1] = pData2;
            data[2] = pData3;
            int[][] positions;
            float result = Classify(data, dataLength, 3, fvArray_dnet, sigStatArray_dnet,
                                    resultPeakListGenerate, out positions);
            if (resultPeakListGenerate)
            {
                for (int p = 0; p < 3; ++p)
                {
                    lists[p].AddRange(positions[p]);
                }
            }
            Console.WriteLine("Result: {0}", result);
            return result;
        }

        /// <summary>The same on the first dataLength samples of three arrays
        /// (ArgumentOutOfRangeException if one holds fewer).</summary>
        public static unsafe float ClassifySignal_3Phases(sbyte[] pData1, sbyte[] pData2, sbyte[] pData3,
                                                          uint dataLength, FeatureVector_c3p[] fvArray_dnet,
                                                          SignalStat[] sigStatArray_dnet,
                                                          List<int> p1PeakList, List<int> p2PeakList,
                                                          List<int> p3PeakList, bool resultPeakListGenerate)
        {
            RequireSamples(pData1, dataLength, "pData1");
            RequireSamples(pData2, dataLength, "pData2");
            RequireSamples(pData3, dataLength, "pData3");
            fixed (sbyte* a = pData1, b = pData2, c = pData3)
            {
                return ClassifySignal_3Phases(a, b, c, dataLength, fvArray_dnet, sigStatArray_dnet,
                                              p1PeakList, p2PeakList, p3PeakList, resultPeakListGenerate);
            }
        }

        /// <summary>For callers holding a table of signalCount sample
        /// pointers: classifies them like the three-phase overload, writes
        /// fvArray[p] and sigStatArray[p] for every phase p and, when
        /// resultPeakList is not null, appends phase p's positions to
        /// resultPeakList[p] (a full array drops the rest). Prints no result
        /// line; the library's own lines still appear. signalCount must be
        /// within 1..1024 (ArgumentOutOfRangeException, checked first).</summary>
        public static unsafe float ClassifySignal_3Phases(sbyte** pData, uint dataLength, uint signalCount,
                                                          FeatureVector_c3p[] fvArray, SignalStat[] sigStatArray,
                                                          cArray<int>[] resultPeakList)
        {
            if (signalCount < 1 || signalCount > MaxSignals)
            {
                throw new ArgumentOutOfRangeException("signalCount", "signal count not within 1.." + MaxSignals);
            }
            if (pData == null)
            {
                throw new ArgumentNullException("pData");
            }
            int n = (int)signalCount;
            NativeMethods.RequireElements(fvArray, n, "fvArray");
            NativeMethods.RequireElements(sigStatArray, n, "sigStatArray");
            if (resultPeakList != null)
            {
                NativeMethods.RequireElements(resultPeakList, n, "resultPeakList");
                for (int p = 0; p < n; ++p)
                {
                    int count = resultPeakList[p].mCount;
                    if (count < 0 || count > resultPeakList[p].mData.Length)
                    {
                        throw new ArgumentOutOfRangeException("resultPeakList", "mCount " + count + " of element " +
                                                              p + " is not within 0.." +
                                                              resultPeakList[p].mData.Length);
                    }
                }
            }
            int[][] positions;
            float result = Classify(pData, dataLength, signalCount, fvArray, sigStatArray,
                                    resultPeakList != null, out positions);
            if (resultPeakList != null)
            {
                for (int p = 0; p < n; ++p)
                {
                    foreach (int order in positions[p])
                    {
                        resultPeakList[p].Append(order);
                    }
                }
            }
            return result;
        }

        /// <summary>Bins the distances between successive peaks of the first
        /// 5000 records of pPeakList and stores the ten bin counters (1-30,
        /// 31-100, 101-200, 201-999, steps of 1000 up to 5999, 6000-400000
        /// samples) through histogram, which must have room for ten; null
        /// stores nothing. Prints nothing.</summary>
        public static unsafe void BuildPeakDistHistogram(List<PeakRecord> pPeakList, int* histogram)
        {
            if (pPeakList == null)
            {
                throw new ArgumentNullException("pPeakList");
            }
            int used = Math.Min(pPeakList.Count, NativeMethods.Capacity);
            NativePeakRecord[] peaks = new NativePeakRecord[used];
            for (int i = 0; i < used; ++i)
            {
                if (pPeakList[i] == null)
                {
                    throw new ArgumentNullException("pPeakList", "element " + i + " is null");
                }
                peaks[i] = pPeakList[i].ToNative();
            }
            NativePeakDistHistogram h;
            fixed (NativePeakRecord* p = peaks)
            {
                NativeMethods.Check(NativeMethods.korvane_build_peak_dist_histogram(p, (uint)used, &h));
            }
            if (histogram != null)
            {
                for (int j = 0; j < 10; ++j)
                {
                    histogram[j] = h.bins[j];
                }
            }
        }

        /// <summary>The same, storing into histogram[0..9]
        /// (ArgumentOutOfRangeException if it holds fewer than ten).</summary>
        public static unsafe void BuildPeakDistHistogram(List<PeakRecord> pPeakList, int[] histogram)
        {
            if (histogram != null && histogram.Length < 10)
            {
                throw new ArgumentOutOfRangeException("histogram", "fewer than 10 elements");
            }
            fixed (int* p = histogram)
            {
                BuildPeakDistHistogram(pPeakList, p);
            }
        }

        private static void RequireSamples(sbyte[] samples, uint count, string name)
        {
            if (samples == null)
            {
                throw new ArgumentNullException(name);
            }
            if ((uint)samples.Length < count)
            {
                throw new ArgumentOutOfRangeException(name, "fewer samples than dataLength");
            }
        }

        // One classification through the library; copies into the host's
        // objects only after it succeeded.
        private static unsafe float Classify(sbyte** data, uint dataLength, uint signalCount,
                                             FeatureVector_c3p[] fvArray, SignalStat[] sigStatArray,
                                             bool withPositions, out int[][] positions)
        {
            int n = (int)signalCount;
            for (int p = 0; p < n; ++p)
            {
                if (data[p] == null && dataLength > 0)
                {
                    throw new ArgumentNullException("pData", "sample pointer " + p + " is null");
                }
            }
            NativeFeatureVectorC3p[] fv = new NativeFeatureVectorC3p[n];
            NativeSignalStat[] st = new NativeSignalStat[n];
            for (int p = 0; p < n; ++p)
            {
                fv[p] = fvArray[p].ToNative(); // N_med comes back unchanged
            }
            int[] storage = withPositions ? new int[n * NativeMethods.Capacity] : new int[1];
            int[] counts = new int[n];
            float result;
            fixed (NativeFeatureVectorC3p* f = fv)
            fixed (NativeSignalStat* s = st)
            fixed (int* pos = storage)
            fixed (int* c = counts)
            {
                int*[] table = new int*[n];
                for (int p = 0; p < n; ++p)
                {
                    table[p] = pos + p * NativeMethods.Capacity;
                }
                fixed (int** t = table)
                {
                    NativeMethods.Check(NativeMethods.korvane_classify_signal_3phases(
                        data, signalCount, dataLength, f, signalCount, s, signalCount,
                        withPositions ? t : null, NativeMethods.Capacity, withPositions ? c : null,
                        &result));
                }
            }
            positions = new int[n][];
            for (int p = 0; p < n; ++p)
            {
                fvArray[p].Set(fv[p]);
                sigStatArray[p].Set(st[p]);
                positions[p] = new int[withPositions ? counts[p] : 0];
                if (withPositions)
                {
                    Array.Copy(storage, p * NativeMethods.Capacity, positions[p], 0, counts[p]);
                }
            }
            return result;
        }
    }
}
