// cFeatureVector_c3p: the phase feature vector with six three-phase fields.
#pragma once

#include <cstdint>

#include "corvfeaturevector.h"
#include "record_fields.h"

namespace Korvane {

/// A cOrvFeatureVector plus the six fields of
/// KORVANE_FEATURE_VECTOR_C3P_FIELDS (record_fields.h), all 0 after
/// construction and not set by the engine.
struct cFeatureVector_c3p : cOrvFeatureVector {
#define KORVANE_DECLARE(role, type, name, meaning) type name = 0;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
