// FeatureVector_c3p: the host's phase feature vector with six three-phase fields.
namespace Korvane
{
    /// <summary>
    /// An OrvFeatureVector plus six three-phase fields. Each operation runs the
    /// OrvFeatureVector operation of the same name first, then treats the six
    /// fields by the same rule. They hide the base members and are not
    /// virtual: through an OrvFeatureVector reference only the base runs.
    /// </summary>
    public class FeatureVector_c3p : OrvFeatureVector
    {
        public uint N_NearPos;
        public uint N_NearNeg;
        public uint N_NearPosCats;
        public uint N_NearNegCats;
        public float AvgPiGPos;
        public float AvgPiGNeg;

        /// <summary>Every field as after Clear(); N_med 0.</summary>
        public unsafe FeatureVector_c3p()
        {
            NativeFeatureVectorC3p v;
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_init(&v));
            Set(v);
        }

        /// <summary>The base Clear(), then the four counts 0 and the two floats 0.</summary>
        public new unsafe void Clear()
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_clear(&v));
            Set(v);
        }
        /// <summary>The base SetMin(), then the four counts 0 and the two floats 1.17549435e-38.</summary>
        public new unsafe void SetMin()
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_set_min(&v));
            Set(v);
        }
        /// <summary>The base SetMax(), then the four counts 4294967295 and the two floats 3.40282347e+38.</summary>
        public new unsafe void SetMax()
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_set_max(&v));
            Set(v);
        }
        /// <summary>The base SetMin(fv), then the six fields by the same rule.</summary>
        public unsafe void SetMin(FeatureVector_c3p fv)
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeFeatureVectorC3p o = Require(fv).ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_fold_min(&v, &o));
            Set(v);
        }
        /// <summary>The base SetMax(fv), then the six fields by the same rule.</summary>
        public unsafe void SetMax(FeatureVector_c3p fv)
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeFeatureVectorC3p o = Require(fv).ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_fold_max(&v, &o));
            Set(v);
        }
        /// <summary>The base SetSum(fv), then the six fields by the same rule.</summary>
        public unsafe void SetSum(FeatureVector_c3p fv)
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeFeatureVectorC3p o = Require(fv).ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_fold_sum(&v, &o));
            Set(v);
        }

        /// <summary>The seven base labels, then "#NearPeakPositive;...;#AvgPiGNeg;".</summary>
        public new static void PrintHeader()
        {
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_print_header());
        }

        /// <summary>Selects the user's numeric locale, prints the seven base
        /// columns, the four near-peak counts as "%d;" and AvgPiGPos,
        /// AvgPiGNeg as "%.2f;".</summary>
        public new unsafe void Print()
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_print(&v));
        }

        /// <summary>The thirteen columns divided by count, each "%.2f;".</summary>
        public new unsafe void Print(int count)
        {
            NativeFeatureVectorC3p v = ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_print_average(&v, count));
        }

        /// <summary>The seven-line summary of the base fields.</summary>
        public static unsafe void Print(FeatureVector_c3p minFv, FeatureVector_c3p maxFv,
                                        FeatureVector_c3p sumFv, int count)
        {
            NativeFeatureVectorC3p lo = Require(minFv).ToNative();
            NativeFeatureVectorC3p hi = Require(maxFv).ToNative();
            NativeFeatureVectorC3p sum = Require(sumFv).ToNative();
            NativeMethods.Check(NativeMethods.korvane_feature_vector_c3p_print_summary(&lo, &hi, &sum, count));
        }

        internal NativeFeatureVectorC3p ToNative()
        {
            NativeFeatureVectorC3p v = new NativeFeatureVectorC3p();
            v.Base = ToNativeBase();
            v.N_NearPos = N_NearPos;
            v.N_NearNeg = N_NearNeg;
            v.N_NearPosCats = N_NearPosCats;
            v.N_NearNegCats = N_NearNegCats;
            v.AvgPiGPos = AvgPiGPos;
            v.AvgPiGNeg = AvgPiGNeg;
            return v;
        }

        /// <summary>Copies every field of the library's vector.</summary>
        internal void Set(NativeFeatureVectorC3p v)
        {
            SetBase(v.Base);
            N_NearPos = v.N_NearPos;
            N_NearNeg = v.N_NearNeg;
            N_NearPosCats = v.N_NearPosCats;
            N_NearNegCats = v.N_NearNegCats;
            AvgPiGPos = v.AvgPiGPos;
            AvgPiGNeg = v.AvgPiGNeg;
        }
    }
}
