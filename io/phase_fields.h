// The per-phase features of a result row, listed once. The JSONL and CSV row
// writers, the CSV reader and the Python DataFrame columns all walk this
// table: a new feature is one line here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Korvane.h"

namespace Korvane::io {

/// One feature of a phase: a count or a float value of the phase's
/// FeatureVector_c3p.
struct PhaseField {
    std::string_view name;        // JSONL key; CSV and DataFrame column P<k>_<name>
    std::string_view pythonName;  // attribute of korvane.PhaseFeatures
    uint32_t OrvFeatureVector::*count = nullptr;  // set for a count
    float OrvFeatureVector::*value = nullptr;     // set for a float (a whole number of steps)

    bool IsCount() const { return count != nullptr; }
};

/// The features in row order.
///
///     for (const PhaseField& f : kPhaseFields) header += ",P1_" + std::string(f.name);
inline constexpr std::array<PhaseField, 9> kPhaseFields = {{
    {"N_C", "n_c", &OrvFeatureVector::N_C, nullptr},
    {"N_F", "n_f", &OrvFeatureVector::N_F, nullptr},
    {"N_p", "n_p", &OrvFeatureVector::N_p, nullptr},
    {"N_n", "n_n", &OrvFeatureVector::N_n, nullptr},
    {"N_pp", "n_pp", &OrvFeatureVector::N_pp, nullptr},
    {"N_pn", "n_pn", &OrvFeatureVector::N_pn, nullptr},
    {"N_np", "n_np", &OrvFeatureVector::N_np, nullptr},
    {"N_nn", "n_nn", &OrvFeatureVector::N_nn, nullptr},
    {"AvgAbsSize", "avg_abs_size", nullptr, &OrvFeatureVector::AvgAbsSize},
}};

}  // namespace Korvane::io
