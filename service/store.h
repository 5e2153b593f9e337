// The results store: assets and their measurements, on SQLite or PostgreSQL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measurement_row.h"
#include "store_url.h"

namespace Korvane::service {

/// The store could not be opened, read or could not commit: nothing of the
/// failed call was stored. The service answers 503.
class StoreError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The outcome of Store::Insert.
struct InsertOutcome {
    MeasurementRow row;    // the stored row: the new one, or the one that held the same content
    bool created = false;  // false when the asset already had a measurement of this content
};

/// A time range and page of an asset's measurements.
struct MeasurementQuery {
    std::string asset;
    std::optional<int64_t> fromMs;  // inclusive
    std::optional<int64_t> toMs;    // exclusive
    int64_t limit = 1000;           // 1..kMaxQueryLimit
    bool newest = false;            // the newest `limit` of the range (still oldest first); else the oldest
};

/// An alarm as a rule raises it on one measurement.
struct NewAlarm {
    std::string asset;
    std::string rule;           // the rule's name, as the alarms file gives it
    int64_t measurementId = 0;  // the measurement that raised it
    int64_t timeMs = 0;         // that measurement's time
    std::string message;        // what the rule found, one line
};

/// An alarm as the store holds it.
struct AlarmRow : NewAlarm {
    int64_t id = 0;
    int64_t raisedMs = 0;  // when it was stored
};

/// Most rows one query returns.
inline constexpr int64_t kMaxQueryLimit = 10000;

/// The schema version this program creates and reads.
inline constexpr int kSchemaVersion = 3;

/// One connection to a store. Open creates the schema or migrates it to
/// kSchemaVersion (a `schema_version` table numbers the steps), so every
/// program that opens a store finds it current. The same schema lies on both
/// back ends:
///
///     assets(id, name UNIQUE)
///     measurements(id, asset_id, time_ms, name, sha256, result, error,
///                  p1_n_c ... p3_avg_abs_size, ingested_ms, cycles,
///                  p1_phi, p1_amplitude ... p3_phi, p3_amplitude,
///                  UNIQUE (asset_id, sha256)), index (asset_id, time_ms)
///     peaks(measurement_id, phase, position, angle, size),
///           index (measurement_id, phase, position)
///     alarms(id, asset_id, rule, measurement_id, time_ms, message, raised_ms,
///            UNIQUE (asset_id, rule, measurement_id)), index (asset_id, time_ms)
///
/// Durability: Insert returns only after its transaction committed (SQLite
/// in WAL mode with synchronous=FULL; PostgreSQL with its own commit), so a
/// returned row survives a crash of the process. A measurement and its peaks
/// commit together. Several connections, in
/// one process or many, may write the same store at once: a content is
/// stored once per asset, whoever inserts it first, and no row is lost.
/// All SQL runs through prepared statements.
///
/// A Store may be used from several threads; its calls run one at a time.
///
///     auto store = Store::Open(ParseStoreUrl("sqlite:site.db"));
///     InsertOutcome o = store->Insert(measurement);   // o.created: new row
class Store {
public:
    virtual ~Store() = default;

    /// Opens (and creates or migrates) the store. Throws StoreError when it
    /// cannot be opened, or holds a schema newer than kSchemaVersion.
    static std::unique_ptr<Store> Open(const StoreUrl& url);

    /// Stores `m` unless its asset already has a measurement of the same
    /// sha256; creates the asset on first use. Throws std::invalid_argument
    /// for a bad asset name or hash, StoreError when the store cannot commit
    /// (then nothing was stored).
    virtual InsertOutcome Insert(const NewMeasurement& m) = 0;

    /// The asset's measurement of this content, if stored. Throws StoreError.
    virtual std::optional<MeasurementRow> FindByHash(const std::string& asset, const std::string& sha256) = 0;

    /// The measurement with this id, if stored. Throws StoreError.
    virtual std::optional<MeasurementRow> Find(int64_t id) = 0;

    /// The asset's measurements in the range, oldest first (by time, then
    /// id), at most query.limit. Throws std::invalid_argument for a limit
    /// outside 1..kMaxQueryLimit, StoreError.
    virtual std::vector<MeasurementRow> Measurements(const MeasurementQuery& query) = 0;

    /// The peak table of measurement `id` (phase 1 first, each phase in
    /// position order); empty for an unknown id. Throws StoreError.
    virtual std::vector<StoredPeak> Peaks(int64_t id) = 0;

    /// Calls `visit` for each peak of the asset's newest `measurements`
    /// measurements (by time, then id; 1..kMaxQueryLimit), in no particular
    /// order, one row at a time so that memory stays small however many
    /// there are: what an accumulated pattern counts. `visit` must not call
    /// the store. Throws std::invalid_argument, StoreError, and what `visit`
    /// throws.
    virtual void VisitRecentPeaks(const std::string& asset, int64_t measurements,
                                  const std::function<void(const StoredPeak&)>& visit) = 0;

    /// VisitRecentPeaks into a vector.
    std::vector<StoredPeak> RecentPeaks(const std::string& asset, int64_t measurements)
    {
        std::vector<StoredPeak> peaks;
        VisitRecentPeaks(asset, measurements, [&peaks](const StoredPeak& k) { peaks.push_back(k); });
        return peaks;
    }

    /// Every asset by name (byte order), with its count and latest measurement.
    /// Throws StoreError.
    virtual std::vector<AssetSummary> Assets() = 0;

    /// Stores the alarm unless the same rule already raised one on that
    /// measurement; true when it is new. Throws std::invalid_argument for a
    /// bad asset name or a text that is not plain UTF-8, StoreError.
    virtual bool InsertAlarm(const NewAlarm& alarm) = 0;

    /// The newest alarms (of one asset, or of all), newest first, at most
    /// `limit` (1..kMaxQueryLimit). Throws std::invalid_argument, StoreError.
    virtual std::vector<AlarmRow> Alarms(const std::optional<std::string>& asset, int64_t limit) = 0;

    /// The schema version the store holds. Throws StoreError.
    virtual int SchemaVersion() = 0;

    /// True when the store answers a trivial query.
    virtual bool Healthy() noexcept = 0;
};

}  // namespace Korvane::service
