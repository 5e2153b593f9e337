// OrvFeatureVector: the host's feature vector of one phase, with the folds
// and the report rows built on it.
namespace Korvane
{
    /// <summary>
    /// Features of one phase. The identity fields are idMeasurement, phase and
    /// annotation; the feature fields are the 23 fields from N_C to
    /// AvgSizeRatio except N_med. None of the operations is virtual.
    /// Folds: a running minimum starts from SetMax() and takes SetMin(fv), a
    /// running maximum starts from SetMin() and takes SetMax(fv), a running sum
    /// starts from Clear() and takes SetSum(fv). Report rows carry no line end.
    /// </summary>
    public class OrvFeatureVector
    {
        public int idMeasurement;
        public int phase;
        public int annotation;
        /// <summary>Number of peaks.</summary>
        public uint N_C;
        /// <summary>Same as N_C.</summary>
        public uint N_F;
        public float R_N_FC;
        /// <summary>Peaks in frames of average 0 or more.</summary>
        public uint N_p;
        /// <summary>Peaks in frames of negative average.</summary>
        public uint N_n;
        public float R_pn;
        public uint N_near;
        public float R_near;
        /// <summary>Non-negative frame, non-negative peak.</summary>
        public uint N_pp;
        /// <summary>Non-negative frame, negative peak.</summary>
        public uint N_pn;
        public float R_p;
        /// <summary>Negative frame, non-negative peak.</summary>
        public uint N_np;
        /// <summary>Negative frame, negative peak.</summary>
        public uint N_nn;
        public float R_n;
        public float R_psr;
        public float R_spr;
        public uint N_wrp;
        public uint N_wrn;
        /// <summary>The host's own field: no operation reads or writes it.</summary>
        public uint N_med;
        public float PLR;
        /// <summary>Mean |peak size|, a whole number.</summary>
        public float AvgAbsSize;
        public float AvgIntervalLen;
        public float AvgNearPeakDistance;
        public float AvgSizeRatio;

        /// <summary>Identity fields -1, everything else 0 (N_med too).</summary>
        public unsafe OrvFeatureVector()
        {
            NativeOrvFeatureVector v;
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_init(&v));
            SetBase(v);
        }

        /// <summary>Identity fields -1, feature fields 0; N_med unchanged.</summary>
        public unsafe void Clear()
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_clear(&v));
            SetBase(v);
        }

        /// <summary>Start of a running maximum: identity -1, counts 0, floats
        /// 1.17549435e-38 (the smallest positive normal float).</summary>
        public unsafe void SetMin()
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_set_min(&v));
            SetBase(v);
        }

        /// <summary>Start of a running minimum: identity -1, counts
        /// 4294967295, floats 3.40282347e+38.</summary>
        public unsafe void SetMax()
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_set_max(&v));
            SetBase(v);
        }

        /// <summary>Takes each feature field of fv that is smaller than this
        /// one's; a NaN is never taken and never replaced.</summary>
        public unsafe void SetMin(OrvFeatureVector fv)
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeOrvFeatureVector o = Require(fv).ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_fold_min(&v, &o));
            SetBase(v);
        }

        /// <summary>Takes each feature field of fv that is greater than this one's.</summary>
        public unsafe void SetMax(OrvFeatureVector fv)
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeOrvFeatureVector o = Require(fv).ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_fold_max(&v, &o));
            SetBase(v);
        }

        /// <summary>Adds each feature field of fv: counts modulo 2^32, floats
        /// in double precision rounded back to single.</summary>
        public unsafe void SetSum(OrvFeatureVector fv)
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeOrvFeatureVector o = Require(fv).ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_fold_sum(&v, &o));
            SetBase(v);
        }

        /// <summary>Prints the seven column labels "#Peak;...;#Peak Neg/Neg;".</summary>
        public static void PrintHeader()
        {
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_print_header());
        }

        /// <summary>Prints the seven counts as "%d;".</summary>
        public unsafe void Print()
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_print(&v));
        }

        /// <summary>Prints the seven counts divided by count as "%.2f;" and
        /// selects the user's numeric locale for the library's later
        /// floating-point fields.</summary>
        public unsafe void Print(int count)
        {
            NativeOrvFeatureVector v = ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_print_average(&v, count));
        }

        /// <summary>Prints the seven summary lines "#Peak: min-max: average".</summary>
        public static unsafe void Print(OrvFeatureVector fvMin, OrvFeatureVector fvMax,
                                        OrvFeatureVector fvSum, int count)
        {
            NativeOrvFeatureVector lo = Require(fvMin).ToNativeBase();
            NativeOrvFeatureVector hi = Require(fvMax).ToNativeBase();
            NativeOrvFeatureVector sum = Require(fvSum).ToNativeBase();
            NativeMethods.Check(NativeMethods.korvane_orv_feature_vector_print_summary(&lo, &hi, &sum, count));
        }

        internal static T Require<T>(T fv) where T : class
        {
            if (fv == null)
            {
                throw new System.ArgumentNullException("fv");
            }
            return fv;
        }

        internal NativeOrvFeatureVector ToNativeBase()
        {
            NativeOrvFeatureVector v = new NativeOrvFeatureVector();
            v.idMeasurement = idMeasurement;
            v.phase = phase;
            v.annotation = annotation;
            v.N_C = N_C;
            v.N_F = N_F;
            v.R_N_FC = R_N_FC;
            v.N_p = N_p;
            v.N_n = N_n;
            v.R_pn = R_pn;
            v.N_near = N_near;
            v.R_near = R_near;
            v.N_pp = N_pp;
            v.N_pn = N_pn;
            v.R_p = R_p;
            v.N_np = N_np;
            v.N_nn = N_nn;
            v.R_n = R_n;
            v.R_psr = R_psr;
            v.R_spr = R_spr;
            v.N_wrp = N_wrp;
            v.N_wrn = N_wrn;
            v.N_med = N_med;
            v.PLR = PLR;
            v.AvgAbsSize = AvgAbsSize;
            v.AvgIntervalLen = AvgIntervalLen;
            v.AvgNearPeakDistance = AvgNearPeakDistance;
            v.AvgSizeRatio = AvgSizeRatio;
            return v;
        }

        internal void SetBase(NativeOrvFeatureVector v)
        {
            idMeasurement = v.idMeasurement;
            phase = v.phase;
            annotation = v.annotation;
            N_C = v.N_C;
            N_F = v.N_F;
            R_N_FC = v.R_N_FC;
            N_p = v.N_p;
            N_n = v.N_n;
            R_pn = v.R_pn;
            N_near = v.N_near;
            R_near = v.R_near;
            N_pp = v.N_pp;
            N_pn = v.N_pn;
            R_p = v.R_p;
            N_np = v.N_np;
            N_nn = v.N_nn;
            R_n = v.R_n;
            R_psr = v.R_psr;
            R_spr = v.R_spr;
            N_wrp = v.N_wrp;
            N_wrn = v.N_wrn;
            N_med = v.N_med;
            PLR = v.PLR;
            AvgAbsSize = v.AvgAbsSize;
            AvgIntervalLen = v.AvgIntervalLen;
            AvgNearPeakDistance = v.AvgNearPeakDistance;
            AvgSizeRatio = v.AvgSizeRatio;
        }
    }
}
