// cFeatureVector_c3p: the phase feature vector with six three-phase fields.
#pragma once

#include <cstdint>

#include "corvfeaturevector.h"

namespace Korvane {

/// A cOrvFeatureVector plus six three-phase fields, all 0 after construction
/// and not set by the engine.
struct cFeatureVector_c3p : cOrvFeatureVector {
    uint32_t N_NearPos = 0;
    uint32_t N_NearNeg = 0;
    uint32_t N_NearPosCats = 0;
    uint32_t N_NearNegCats = 0;
    float AvgPiGPos = 0.0f;
    float AvgPiGNeg = 0.0f;
};

}  // namespace Korvane
