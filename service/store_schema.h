// What the two store back ends share: the schema's steps, the column lists
// and the decoding of a row. Internal to the service library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measurement_row.h"
#include "store.h"

namespace Korvane::service::detail {

enum class Dialect { Sqlite, Postgres };

struct ColumnReader;

/// The statements of schema step `version` (1..kSchemaVersion).
std::vector<std::string> SchemaStep(Dialect dialect, int version);

/// The feature columns in order: p1_n_c, ..., p3_avg_abs_size.
const std::vector<std::string>& FeatureColumns();

/// The phase offset columns in order: p1_phi, p1_amplitude, ..., p3_amplitude.
const std::vector<std::string>& OffsetColumns();

/// "phase, position, angle, size" of the peaks of the newest N measurements
/// of an asset; parameters: the asset's name, N.
std::string RecentPeaksSql(Dialect dialect);

/// The named statements both back ends prepare alike, in the dialect's
/// placeholders: insert_asset, asset_id, by_hash, by_id, range,
/// range_newest, assets, insert_alarm, alarms, alarms_of, health, peaks,
/// recent_peaks. Each back end adds its own "insert".
std::vector<std::pair<std::string, std::string>> CommonStatements(Dialect dialect);

/// A peak row of "phase, position, angle, size".
StoredPeak ReadPeak(const ColumnReader& columns);

/// "m.id, a.name, m.time_ms, ..." for a SELECT from measurements m JOIN assets a.
const std::string& SelectColumns();

/// "INSERT INTO measurements (...) VALUES (...) ON CONFLICT (asset_id, sha256) DO NOTHING"
/// with placeholders ?N (SQLite) or $N (PostgreSQL): asset_id, time_ms, name,
/// sha256, result, error, features..., ingested_ms, cycles, offsets....
std::string InsertSql(Dialect dialect);

/// Number of parameters of InsertSql.
size_t InsertParameterCount();

/// A column reader of one result row, by index in SelectColumns order.
struct ColumnReader {
    virtual ~ColumnReader() = default;
    virtual bool IsNull(int column) const = 0;
    virtual int64_t Int(int column) const = 0;
    virtual double Real(int column) const = 0;
    virtual std::string Text(int column) const = 0;
};

MeasurementRow ReadRow(const ColumnReader& columns);

/// Longest measurement name, in bytes.
inline constexpr size_t kMaxNameBytes = 1024;

/// True for UTF-8 text without control characters (C0, DEL, C1), shortest
/// forms only: what both back ends store as TEXT unchanged.
bool IsPlainUtf8(std::string_view text);

/// Checks what Insert refuses before touching the store.
void CheckNewMeasurement(const NewMeasurement& m);

/// Checks what InsertAlarm refuses before touching the store.
void CheckNewAlarm(const NewAlarm& a);

/// Checks a limit of Measurements or Alarms.
void CheckLimit(int64_t limit);

/// "a.id, a.name, ..." of an alarm row, for a SELECT from alarms l JOIN assets a.
const std::string& AlarmColumns();

AlarmRow ReadAlarm(const ColumnReader& columns);

/// One row of AssetsSql.
AssetSummary ReadAsset(const ColumnReader& columns);

/// The assets summary query, shared by both back ends.
const std::string& AssetsSql();

/// Milliseconds since the epoch, now.
int64_t NowMs();

}  // namespace Korvane::service::detail
