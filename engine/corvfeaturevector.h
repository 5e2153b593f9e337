// cOrvFeatureVector: the feature vector of one phase.
#pragma once

#include <cstdint>

#include "record_fields.h"

namespace Korvane {

/// Features of one phase: the fields of KORVANE_ORV_FEATURE_VECTOR_FIELDS
/// (record_fields.h) but the host's N_med, in that order. The identity fields
/// start at -1, everything else at 0. The three-phase classification fills
/// N_C, N_F, the six polarity counts and AvgAbsSize; the other fields keep
/// what the creator stored.
struct cOrvFeatureVector {
#define KORVANE_DECLARE(role, type, name, meaning) \
    KORVANE_FIELD_ROLE(role, type name = -1;, type name = 0;, )
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
