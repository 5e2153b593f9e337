// Alarm rules: what an `--alarms` file asks to watch, and their evaluation on
// each newly stored measurement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace Korvane::service {

/// One rule of an alarms file.
struct AlarmRule {
    enum class Kind {
        Result,   // the result is at least `atLeast` in `consecutive` measurements in a row (by time)
        CountRise // N_C of a phase is more than `percent` % above the asset's baseline: the
                  // median N_C of its first `baseline` classified measurements
    };
    std::string name;                  // unique in the file; names the alarm in the store
    std::optional<std::string> asset;  // none: every asset
    Kind kind = Kind::Result;
    double atLeast = 0.0;              // Result
    int64_t consecutive = 1;           // Result: 1..1000
    std::optional<int> phase;          // CountRise: 1..3, none: any phase
    double percent = 0.0;              // CountRise: >= 0
    int64_t baseline = 10;             // CountRise: 1..1000 measurements
};

/// Parses an alarms file's JSON text:
///
///     {"rules": [
///       {"name": "high", "type": "result", "at_least": 0.5, "consecutive": 3},
///       {"name": "rise", "type": "n_c_rise", "asset": "T1", "phase": 2, "percent": 50, "baseline": 10}
///     ]}
///
/// Throws std::invalid_argument naming the rule and key at fault: unknown
/// keys or types, a missing or repeated name, values out of range, text that
/// is not JSON.
std::vector<AlarmRule> ParseAlarmRules(std::string_view json);

/// The same rules in TOML, one [[rules]] table per rule with the same keys:
///
///     [[rules]]
///     name = "high"
///     type = "result"
///     at_least = 0.5
///     consecutive = 3
///
/// Throws std::invalid_argument as ParseAlarmRules does, and for text that is
/// not TOML (with its line and column) or holds dates and times.
std::vector<AlarmRule> ParseAlarmRulesToml(std::string_view toml);

/// The rules of a file: TOML when its name ends in ".toml" (any case), else
/// JSON. Throws std::invalid_argument (also when the file cannot be read),
/// prefixed with its path.
std::vector<AlarmRule> LoadAlarmRules(const std::string& path);

/// The alarms `rules` raise on `row`, a measurement just stored, judged on
/// the asset's measurements in the store (by time, up to and including
/// `row`). Nothing for an error row. Throws StoreError.
std::vector<NewAlarm> EvaluateAlarms(Store& store, const std::vector<AlarmRule>& rules, const MeasurementRow& row);

/// The alarm as the API shows it and `--on-alarm` receives it:
///
///     {"id": 3, "asset": "T1", "rule": "high", "measurement": 17,
///      "time": "2026-12-25T12:00:00.000Z", "message": "...", "raised": "..."}
std::string AlarmJsonText(const AlarmRow& alarm);

}  // namespace Korvane::service
