// The classification of one measurement as a writer stores it beside the
// samples (HDF5 archives): the result and the per-phase peak counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::io {

/// One phase's feature fields, as korvane classify reports them.
struct PhaseResult {
    uint32_t N_C = 0;          // peaks
    uint32_t N_F = 0;          // same as N_C
    uint32_t N_p = 0;          // peaks in frames of average 0 or more
    uint32_t N_n = 0;          // peaks in frames of negative average
    float AvgAbsSize = 0.0f;   // mean absolute peak size, in sample units
};

/// The outcome of one measurement: a result, or the error that kept it from
/// having one.
struct MeasurementResult {
    std::optional<float> result;     // empty when the measurement failed
    std::array<PhaseResult, 3> phases{};
    std::string error;               // "FILE: PROBLEM" when it failed, else empty
};

}  // namespace Korvane::io
