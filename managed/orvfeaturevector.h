// OrvFeatureVector: the host's feature vector of one phase, with the folds and
// the report rows built on it.
#pragma once

#include <cstdint>

#include "corvfeaturevector.h"
#include "korvane_export.h"

namespace Korvane {

/// Features of one phase, mirroring cOrvFeatureVector plus the host-only
/// N_med. The *identity fields* are idMeasurement, phase and annotation; the
/// *feature fields* are the 23 fields from N_C to AvgSizeRatio except N_med.
/// No operation reads or writes N_med. None of the operations is virtual.
///
/// Folds: a running minimum starts from SetMax() and takes SetMin(fv), a
/// running maximum starts from SetMin() and takes SetMax(fv), a running sum
/// starts from Clear() and takes SetSum(fv).
///
/// The report rows (PrintHeader, Print, Print(count)) are semicolon-terminated
/// columns without a line end: the caller ends the line. Print(count) sets the
/// process-wide numeric locale to the user's default (setlocale(LC_NUMERIC,
/// "")), so from then on every printf of a floating-point value in the process
/// uses the user's decimal separator.
class KORVANE_API OrvFeatureVector {
public:
    /// Clear(), and N_med 0.
    OrvFeatureVector();

    /// Copies the identity fields and every feature field of `featureVector`.
    void Set(const cOrvFeatureVector& featureVector);
    /// Identity fields -1, feature fields 0.
    void Clear();
    /// Start of a running maximum: identity fields -1, counts 0, floats
    /// 1.17549435e-38 (the smallest positive normal float).
    void SetMin();
    /// Start of a running minimum: identity fields -1, counts 4294967295,
    /// floats 3.40282347e+38.
    void SetMax();
    /// Takes each feature field of `fv` that is smaller than this one's. A NaN
    /// on either side is never taken and never replaced.
    void SetMin(const OrvFeatureVector& fv);
    /// Takes each feature field of `fv` that is greater than this one's.
    void SetMax(const OrvFeatureVector& fv);
    /// Adds each feature field of `fv`: counts modulo 2^32, floats in double
    /// precision rounded back to float.
    void SetSum(const OrvFeatureVector& fv);

    /// Prints "#Peak;#Peak Pos;...;#Peak Neg/Neg;" (seven column labels).
    static void PrintHeader();
    /// Prints the seven count columns as "%d;" (4294967295 shows as -1).
    void Print() const;
    /// Sets the numeric locale, then prints the seven counts divided by
    /// `count` as "%.2f;": the average row of a sum over `count` vectors. A
    /// count of 0 prints infinities and NaNs.
    void Print(int32_t count) const;
    /// Prints seven summary lines "#Peak: min-max: average\n" ... for N_C, N_p,
    /// N_n, N_pp, N_pn, N_np, N_nn. Uses whatever numeric locale is set.
    static void Print(const OrvFeatureVector& fvMin, const OrvFeatureVector& fvMax,
                      const OrvFeatureVector& fvSum, int32_t count);

    int32_t idMeasurement;
    int32_t phase;
    int32_t annotation;
    uint32_t N_C;   ///< number of peaks
    uint32_t N_F;   ///< same as N_C
    float R_N_FC;
    uint32_t N_p;   ///< peaks in frames of average 0 or more
    uint32_t N_n;   ///< peaks in frames of negative average
    float R_pn;
    uint32_t N_near;
    float R_near;
    uint32_t N_pp;  ///< non-negative frame, non-negative peak
    uint32_t N_pn;  ///< non-negative frame, negative peak
    float R_p;
    uint32_t N_np;  ///< negative frame, non-negative peak
    uint32_t N_nn;  ///< negative frame, negative peak
    float R_n;
    float R_psr;
    float R_spr;
    uint32_t N_wrp;
    uint32_t N_wrn;
    uint32_t N_med;  ///< the host's own field; 0 after construction
    float PLR;
    float AvgAbsSize;  ///< mean |peak size|, a whole number
    float AvgIntervalLen;
    float AvgNearPeakDistance;
    float AvgSizeRatio;
};

}  // namespace Korvane
