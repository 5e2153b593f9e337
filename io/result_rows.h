// The rows of a batch's result file, JSONL or CSV, and the "phases" array of
// `korvane classify --json`. The per-phase features come from kPhaseFields.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "classification.h"
#include "measurement_file.h"

namespace Korvane::io {

/// The shortest decimal that reads back to `value` as a float, as a double
/// (so that a JSON writer prints those digits and no more).
double ShortestFloat(float value);

/// A float as the rows write it: shortest round trip, "23.0", "-1.0".
std::string FloatText(float value);

/// A result as a person reads it, the way the library's "Result:" line
/// shows it: at most seven significant digits, trailing zeros dropped
/// ("0.7" for 0.70000005f, "-1", "0"), an exponent as "1.5E-05", "." as the
/// separator. The rows keep the exact float (FloatText).
std::string ResultText(float value);

/// The "phases" array of `classify --json`: one object per phase with its
/// number, the features of kPhaseFields, and its positions when
/// `withPositions`.
nlohmann::ordered_json PhasesJson(const std::array<Korvane::FeatureVector_c3p, 3>& features,
                                  const std::array<std::vector<int32_t>, 3>& positions,
                                  bool withPositions);

/// Adds "phi" and "amplitude" (degrees and steps, shortest round trip) of
/// each phase's reference to the objects of a PhasesJson array.
void AddReferenceJson(nlohmann::ordered_json& phases, const std::array<Korvane::PhaseReference, 3>& reference);

/// `value` as one line of JSON text; bytes of names that are not UTF-8 are
/// replaced by U+FFFD.
std::string JsonText(const nlohmann::ordered_json& value);

/// Where a row's measurement can be read again: one file of measurements or
/// three phase files, and which measurement of that one file (from 0).
struct MeasurementSources {
    std::vector<std::string> files;
    size_t index = 0;
};

/// The JSONL row: {"measurement":NAME,"result":R,"phases":[...]} with the
/// phases of `korvane classify --json`, or {"measurement":NAME,"result":null,
/// "error":MSG} for a failure, followed by "label" and "P1_target" ..
/// "P3_target" when the measurement has `labels`, then "sources":[...] when
/// `sources` names files (those the measurement was read from, for a reader
/// that reads it again) and "source_index":K when it is not the first of its
/// file. Line end included. A classification with a phase reference
/// (ClassifyResolved) adds "phi" and "amplitude" to each phase.
///
///     file.Append(JsonlRow("m.npy", ClassifyPhases(views, false), false, std::nullopt, {{"m.npy"}}));
std::string JsonlRow(const std::string& name, const Classified& c, bool positions,
                     const std::optional<MeasurementLabels>& labels = std::nullopt,
                     const MeasurementSources& sources = {});

/// The CSV header and row: measurement,result, then P<k>_<feature> for every
/// feature of kPhaseFields and k = 1..3, with positions P1_positions ..
/// P3_positions (space-separated), with `labelColumns` label and P1_target ..
/// P3_target (empty for a measurement without labels), then error. Line end
/// included. With `reference`, the phase features are followed by P1_phi ..
/// P3_phi (degrees) and P1_amplitude .. P3_amplitude (steps) of each phase's
/// reference, which the rows of a ClassifyResolved classification fill (empty
/// otherwise).
std::string CsvHeader(bool positions, bool labelColumns = false, bool reference = false);
std::string CsvRow(const std::string& name, const Classified& c, bool positions, bool labelColumns = false,
                   const std::optional<MeasurementLabels>& labels = std::nullopt, bool reference = false);

}  // namespace Korvane::io
