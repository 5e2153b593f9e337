// Internal: the per-field rules of the feature vectors' resets and folds, and
// walkers over their Feature fields generated from record_fields.h.
#pragma once

#include <cstdint>

#include "record_fields.h"

namespace Korvane::detail {

/// Sets every count to `count` and every float to `real`.
struct StartValues {
    uint32_t count;
    float real;
    void operator()(uint32_t& mine, const uint32_t&) const { mine = count; }
    void operator()(float& mine, const float&) const { mine = real; }
};

/// Takes the other value where it is smaller. Counts compare unsigned; a NaN
/// on either side never compares greater, so it is never taken or replaced.
struct FoldMin {
    template <typename T>
    void operator()(T& mine, const T& theirs) const
    {
        if (mine > theirs) {
            mine = theirs;
        }
    }
};

/// Takes the other value where it is greater (NaN as for FoldMin).
struct FoldMax {
    template <typename T>
    void operator()(T& mine, const T& theirs) const
    {
        if (mine < theirs) {
            mine = theirs;
        }
    }
};

/// Counts add modulo 2^32; floats add theirs + mine in double precision and
/// round back to single precision.
struct FoldSum {
    void operator()(uint32_t& mine, const uint32_t& theirs) const { mine += theirs; }
    void operator()(float& mine, const float& theirs) const
    {
        mine = static_cast<float>(static_cast<double>(theirs) + static_cast<double>(mine));
    }
};

#define KORVANE_VISIT_FEATURE(role, type, name, meaning) \
    KORVANE_FIELD_ROLE(role, , visit(mine.name, theirs.name);, )

/// Calls visit(mine.f, theirs.f) for every Feature field f of the base feature
/// vector, in declaration order. `mine` and `theirs` may be the same object.
template <typename V, typename Visit>
void VisitOrvFeatures(V& mine, const V& theirs, Visit visit)
{
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_VISIT_FEATURE)
}

/// The same for the six three-phase fields.
template <typename V, typename Visit>
void VisitC3pFeatures(V& mine, const V& theirs, Visit visit)
{
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_VISIT_FEATURE)
}

#undef KORVANE_VISIT_FEATURE

}  // namespace Korvane::detail
