// FeatureVector_c3p: the host's phase feature vector with six three-phase
// fields.
#pragma once

#include <cstdint>

#include "cfeaturevector_c3p.h"
#include "korvane_export.h"
#include "orvfeaturevector.h"
#include "record_fields.h"

namespace Korvane {

/// An OrvFeatureVector plus the six three-phase fields of cFeatureVector_c3p.
/// Each operation below runs the OrvFeatureVector operation of the same name
/// first, then treats the six fields by the same rule. They hide the base
/// overloads on purpose and are not virtual: through an OrvFeatureVector
/// reference only the base operation runs.
class KORVANE_API FeatureVector_c3p : public OrvFeatureVector {
public:
    /// Every field as after Clear(); N_med 0.
    FeatureVector_c3p();

    /// Copies the identity, feature and three-phase fields of `fv`.
    void Set(const cFeatureVector_c3p& fv);
    void Clear();
    void SetMin();
    void SetMax();
    void SetMin(const FeatureVector_c3p& fv);
    void SetMax(const FeatureVector_c3p& fv);
    void SetSum(const FeatureVector_c3p& fv);

    /// The seven base labels, then "#NearPeakPositive;...;#AvgPiGNeg;".
    static void PrintHeader();
    /// Sets the numeric locale, prints the seven base columns, the four
    /// near-peak counts as "%d;" and AvgPiGPos, AvgPiGNeg as "%.2f;".
    void Print() const;
    /// The thirteen columns divided by `count`, each "%.2f;".
    void Print(int32_t count) const;
    /// The seven-line summary of the base fields; the six fields are not in it.
    static void Print(const FeatureVector_c3p& minFv, const FeatureVector_c3p& maxFv,
                      const FeatureVector_c3p& sumFv, int32_t count);

    // The fields of KORVANE_FEATURE_VECTOR_C3P_FIELDS (record_fields.h).
#define KORVANE_DECLARE(role, type, name, meaning) type name;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
