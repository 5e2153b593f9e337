// The classification of one measurement into what a result row holds.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Korvane.h"
#include "sample_buffer.h"

namespace Korvane::io {

/// One measurement's outcome: the result and the features of its phases, or
/// the problem that kept it from being classified.
struct Classified {
    bool ok = false;
    float result = 0.0f;
    std::array<Korvane::FeatureVector_c3p, 3> features;
    std::array<Korvane::SignalStat, 3> stats;
    std::array<std::vector<int32_t>, 3> positions;  // empty unless asked for
    std::string error;                              // "FILE: PROBLEM" when !ok
    /// With ClassifyResolved: each phase's reference and the peak table.
    std::optional<std::array<Korvane::PhaseReference, 3>> reference;
    std::vector<Korvane::PhaseResolvedPeak> peaks;
};

/// One classification of three phases of equal length with the managed
/// Korvane::PeakClassifier::ClassifySignal_3Phases, as `korvane classify`
/// makes it; the library's text goes to the calling thread's sink. Throws
/// std::invalid_argument for phases of unequal length or longer than
/// uint32_t counts (readers check both first, naming the file), and
/// std::bad_alloc.
///
///     const auto phases = ReadMeasurement("m.npy");
///     const Classified c = ClassifyPhases({phases[0], phases[1], phases[2]}, false);
Classified ClassifyPhases(const PhaseViews& phases, bool positions);

/// The same classification through Korvane::PhaseResolved::Classify (same
/// result and features, bit for bit), with `reference` and `peaks` filled for
/// recordings of `cycles` power cycles (at least 1). Writes no text; the
/// signal statistics stay at their defaults. Throws as ClassifyPhases, and
/// std::invalid_argument for cycles = 0.
Classified ClassifyResolved(const PhaseViews& phases, bool positions, uint32_t cycles);

/// The Classified of a finished phase-resolved classification: its result,
/// features and reference, its positions when `positions`, its peaks, and
/// the signal statistics at their defaults. Moves the positions and peaks out
/// of `r`; its frames stay.
Classified ClassifiedOf(Korvane::PhaseResolvedResult& r, bool positions);

}  // namespace Korvane::io
