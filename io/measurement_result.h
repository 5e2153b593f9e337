// The classification of one measurement as a writer stores it beside the
// samples (HDF5 archives): the result and each phase's features.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "Korvane.h"

namespace Korvane::io {

/// The outcome of one measurement: a result and the features of its phases
/// (the fields of kPhaseFields are stored), or the error that kept it from
/// having one.
struct MeasurementResult {
    std::optional<float> result;                      // empty when the measurement failed
    std::array<Korvane::FeatureVector_c3p, 3> features;
    std::string error;                                // "FILE: PROBLEM" when it failed, else empty
};

}  // namespace Korvane::io
