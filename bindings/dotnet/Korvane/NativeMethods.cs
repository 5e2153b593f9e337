// P/Invoke declarations of libKorvane's C interface (korvane_c.h) and the
// structs it exchanges, with the same layouts.
using System;
using System.Runtime.InteropServices;

namespace Korvane
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativePeakRecord
    {
        public short mMinSize;
        public short mMaxSize;
        public int mDistance;
        public sbyte mHalfWave;
        public int mOrder;
        public short mAvgFrameValue;
        public short mAvgDiffValueAbs;
        public short mIntervalLength;
        public short mMinAvgFrameValue;
        public short mMaxAvgFrameValue;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeSignalStat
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
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeOrvFeatureVector
    {
        public int idMeasurement;
        public int phase;
        public int annotation;
        public uint N_C;
        public uint N_F;
        public float R_N_FC;
        public uint N_p;
        public uint N_n;
        public float R_pn;
        public uint N_near;
        public float R_near;
        public uint N_pp;
        public uint N_pn;
        public float R_p;
        public uint N_np;
        public uint N_nn;
        public float R_n;
        public float R_psr;
        public float R_spr;
        public uint N_wrp;
        public uint N_wrn;
        public uint N_med;
        public float PLR;
        public float AvgAbsSize;
        public float AvgIntervalLen;
        public float AvgNearPeakDistance;
        public float AvgSizeRatio;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeFeatureVectorC3p
    {
        public NativeOrvFeatureVector Base;
        public uint N_NearPos;
        public uint N_NearNeg;
        public uint N_NearPosCats;
        public uint N_NearNegCats;
        public float AvgPiGPos;
        public float AvgPiGNeg;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativePeakDistHistogram
    {
        public fixed int bins[10];
        public int nMidRangeDist;
        public int nFarDist;
        public float avgAbsSize;
        public uint nearPeaks;
        public float nearPeakRatio;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativeTextSink(IntPtr text, UIntPtr length, IntPtr context);

    internal static unsafe class NativeMethods
    {
        private const string Library = "Korvane";

        /// Room of every native array, in elements.
        internal const int Capacity = 5000;

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr korvane_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr korvane_last_error();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_set_text_sink(NativeTextSink sink, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_classify_signal_3phases(
            sbyte** data, uint signalCount, uint dataLength, NativeFeatureVectorC3p* fvArray,
            uint fvCount, NativeSignalStat* sigStatArray, uint sigStatCount, int** positions,
            uint positionCapacity, int* positionCounts, float* result);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_print_result(float result);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_classify_signal_pl(
            sbyte* data, int dataLength, NativePeakRecord* peaks, uint peakCapacity,
            int* peakCount, int* fault);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_build_peak_dist_histogram(
            NativePeakRecord* peaks, uint peakCount, NativePeakDistHistogram* histogram);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_peak_record_print(NativePeakRecord* record);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_init(NativeOrvFeatureVector* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_clear(NativeOrvFeatureVector* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_set_min(NativeOrvFeatureVector* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_set_max(NativeOrvFeatureVector* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_fold_min(NativeOrvFeatureVector* fv, NativeOrvFeatureVector* other);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_fold_max(NativeOrvFeatureVector* fv, NativeOrvFeatureVector* other);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_fold_sum(NativeOrvFeatureVector* fv, NativeOrvFeatureVector* other);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_print_header();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_print(NativeOrvFeatureVector* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_print_average(NativeOrvFeatureVector* fv, int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_orv_feature_vector_print_summary(
            NativeOrvFeatureVector* fvMin, NativeOrvFeatureVector* fvMax, NativeOrvFeatureVector* fvSum, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_init(NativeFeatureVectorC3p* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_clear(NativeFeatureVectorC3p* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_set_min(NativeFeatureVectorC3p* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_set_max(NativeFeatureVectorC3p* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_fold_min(NativeFeatureVectorC3p* fv, NativeFeatureVectorC3p* other);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_fold_max(NativeFeatureVectorC3p* fv, NativeFeatureVectorC3p* other);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_fold_sum(NativeFeatureVectorC3p* fv, NativeFeatureVectorC3p* other);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_print_header();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_print(NativeFeatureVectorC3p* fv);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_print_average(NativeFeatureVectorC3p* fv, int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_feature_vector_c3p_print_summary(
            NativeFeatureVectorC3p* minFv, NativeFeatureVectorC3p* maxFv, NativeFeatureVectorC3p* sumFv, int count);

        /// Turns a status code into the runtime's exception, with the
        /// library's message.
        internal static void Check(int status)
        {
            if (status == 0)
            {
                return;
            }
            string message = Marshal.PtrToStringAnsi(korvane_last_error());
            switch (status)
            {
                case 1: throw new ArgumentException(message);
                case 2: throw new ArgumentOutOfRangeException(null, message);
                case 3: throw new OutOfMemoryException(message);
                default: throw new InvalidOperationException(message);
            }
        }

        internal static void RequireElements<T>(T[] array, int count, string name) where T : class
        {
            if (array == null)
            {
                throw new ArgumentNullException(name);
            }
            if (array.Length < count)
            {
                throw new ArgumentOutOfRangeException(name, "fewer than " + count + " elements");
            }
            for (int i = 0; i < count; ++i)
            {
                if (array[i] == null)
                {
                    throw new ArgumentNullException(name, "element " + i + " is null");
                }
            }
        }
    }

    /// Routes the library's text of the calling thread to a delegate: for the
    /// binding's tests, which need the engine's lines beside the console's.
    internal static class NativeText
    {
        [ThreadStatic] private static NativeTextSink current;

        /// True while this thread's text goes to a delegate.
        internal static bool Redirected
        {
            get { return current != null; }
        }

        /// `write` receives every line; null restores standard output.
        internal static void Redirect(Action<string> write)
        {
            NativeTextSink sink = null;
            if (write != null)
            {
                sink = (text, length, context) => write(Marshal.PtrToStringAnsi(text, checked((int)length.ToUInt64())));
            }
            NativeMethods.Check(NativeMethods.korvane_set_text_sink(sink, IntPtr.Zero));
            current = sink; // keeps the delegate alive while the library holds it
        }

        internal static string Version
        {
            get { return Marshal.PtrToStringAnsi(NativeMethods.korvane_version()); }
        }
    }
}
