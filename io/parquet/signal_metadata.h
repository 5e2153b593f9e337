// The metadata CSV of a file of signal columns: which signals (columns) form
// which measurement, in which phase, and their fault labels.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::io {

/// One measurement of the metadata: its id and the signal of each phase.
/// `problem` is set when the group does not have exactly the phases 0, 1
/// and 2 once each; the measurement then cannot be read.
struct SignalGroup {
    std::string id;                         // id_measurement as written
    std::array<std::string, 3> signals;     // signal_id per phase
    std::optional<std::array<int, 3>> targets;  // per phase, when the CSV has `target`
    std::string problem;
};

/// One row of the metadata.
struct SignalRow {
    std::string signal;  // signal_id
    std::string id;      // id_measurement
    long phase = 0;
    int target = 0;      // 0 or 1; ignored without targets
};

/// The measurements of `rows`: their id_measurement groups in order of first
/// appearance, with targets when `withTargets`. Reading a CSV and a Python
/// table of the same rows give the same groups.
std::vector<SignalGroup> GroupSignals(const std::vector<SignalRow>& rows, bool withTargets);

/// Reads a metadata CSV with a header naming at least signal_id,
/// id_measurement and phase, and optionally target, in any order (other
/// columns are ignored). Measurements are the id_measurement groups in order
/// of first appearance. Throws InputError(path, "line 4: ...") for a file
/// that cannot be read, a missing header column, a phase that is not an
/// integer or a target that is not 0 or 1.
///
///   auto groups = ReadSignalMetadata("metadata_train.csv");
///   groups[0].signals[1];  // the signal id of phase 1 of the first measurement
std::vector<SignalGroup> ReadSignalMetadata(const std::string& path);

}  // namespace Korvane::io
