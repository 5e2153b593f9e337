// One stored measurement: what the store keeps and the API shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Korvane.h"

namespace Korvane::service {

/// Where in the power cycle one phase of a measurement starts.
struct PhaseOffset {
    double phi = 0.0;        // degrees in [0, 360)
    double amplitude = 0.0;  // of the fundamental, in steps
};

/// One peak of a measurement as the store keeps it.
struct StoredPeak {
    uint32_t phase = 1;     // 1..3
    int32_t position = 0;   // sample index in the phase
    double angle = 0.0;     // degrees in [0, 360)
    int32_t size = 0;       // signed steps from the level of its frame
};

/// A measurement as it goes into the store. Times are milliseconds since
/// 1970-01-01T00:00:00Z.
struct NewMeasurement {
    std::string asset;    // 1-128 of [A-Za-z0-9._-] (IsValidAssetName)
    int64_t timeMs = 0;   // when it was measured
    std::string name;     // free text, e.g. the file name; may be empty
    std::string sha256;   // of the measurement's bytes, 64 lower-case hex digits
    bool ok = false;      // classified; else `error` says why not
    float result = 0.0f;
    std::array<Korvane::FeatureVector_c3p, 3> features;  // zero unless ok
    std::string error;    // empty when ok
    /// Power cycles the measurement spans (K, 1 or more): the angles of its
    /// peaks and its phase offsets are taken at K cycles per recording.
    uint32_t cycles = 1;
    /// Phase reference of each phase (phi in degrees of sample 0 from the
    /// upward zero crossing, amplitude in steps) when ok; none for an error
    /// row and for rows stored before the store kept them.
    std::optional<std::array<PhaseOffset, 3>> offsets;
    /// The peak table (phase 1 first, each phase in position order); only
    /// going in: rows read back leave it empty (Store::Peaks reads it).
    std::vector<StoredPeak> peaks;
};

/// A measurement as the store holds it.
struct MeasurementRow : NewMeasurement {
    int64_t id = 0;          // the store's key, > 0
    int64_t ingestedMs = 0;  // when the store took it
};

/// An asset and how many measurements the store holds of it.
struct AssetSummary {
    std::string name;
    int64_t measurements = 0;
    std::optional<int64_t> latestTimeMs;  // of its newest measurement by time
    std::optional<float> latestResult;    // that measurement's result, when it was classified
    int64_t alarms = 0;                   // alarms raised on its measurements
    std::optional<int64_t> latestAlarmMs; // time of the measurement of its newest alarm
};

/// True for 1 to 128 characters of [A-Za-z0-9._-].
bool IsValidAssetName(std::string_view name);

/// The row as the API shows it:
///
///     {"id": 7, "asset": "T1", "time": "2026-12-25T12:00:00.000Z", "name": "m.npy",
///      "sha256": "...", "result": 0.25, "error": null,
///      "phases": [{"phase": 1, "N_C": 3, ...}, ...], "ingested": "..."}
///
/// An error row has "result": null, "phases": null and the problem in "error".
/// Each phase also gives "phi" and "amplitude" when the row has them, and
/// "cycles" the K they were taken at. With `peaks`, "peaks" lists them as
/// {"phase", "position", "angle", "size"}.
nlohmann::ordered_json RowJson(const MeasurementRow& row, const std::vector<StoredPeak>* peaks = nullptr);

/// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC).
/// Throws std::out_of_range outside the years 0000-9999.
std::string FormatIsoTime(int64_t ms);

/// Parses an ISO 8601 time "YYYY-MM-DDTHH:MM:SS" (or a space for "T"), with an
/// optional fraction of 1 to 9 digits (kept to the millisecond, truncated)
/// and an optional zone "Z", "+HH:MM", "-HH:MM", "+HHMM" or "+HH"; no zone
/// means UTC. Returns milliseconds since the epoch, or nothing when the text
/// is not such a time or names no real date ("2026-02-30").
std::optional<int64_t> ParseIsoTime(std::string_view text);

}  // namespace Korvane::service
