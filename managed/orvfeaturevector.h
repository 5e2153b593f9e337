// OrvFeatureVector: the host's feature vector of one phase, with the folds and
// the report rows built on it.
#pragma once

#include <cstdint>

#include "corvfeaturevector.h"
#include "korvane_export.h"
#include "record_fields.h"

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
/// columns without a line end: the caller ends the line. Print(count) makes
/// the library format its floating-point fields in the user's default numeric
/// locale (the first non-empty one of LC_ALL, LC_NUMERIC and LANG) from then
/// on, on every thread. It calls no setlocale: the process's own locale, and
/// the host's printf, stay as they are.
class KORVANE_API OrvFeatureVector {
public:
    /// Clear(), and the host field N_med 0.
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
    /// Selects the user's numeric locale for the library's floating-point
    /// fields, then prints the seven counts divided by `count` as "%.2f;": the
    /// average row of a sum over `count` vectors. A count of 0 prints
    /// infinities and NaNs.
    void Print(int32_t count) const;
    /// Prints seven summary lines "#Peak: min-max: average\n" ... for N_C, N_p,
    /// N_n, N_pp, N_pn, N_np, N_nn, in the numeric locale the library uses at
    /// the time (see Print(count)).
    static void Print(const OrvFeatureVector& fvMin, const OrvFeatureVector& fvMax,
                      const OrvFeatureVector& fvSum, int32_t count);

    // The fields of KORVANE_ORV_FEATURE_VECTOR_FIELDS (record_fields.h), in
    // that order: identity, feature and host fields.
#define KORVANE_DECLARE(role, type, name, meaning) \
    KORVANE_FIELD_ROLE(role, type name;, type name;, type name = 0;)
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
