// The store on a SQLite file: one connection, WAL journal, full sync.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <unordered_map>

#include "phase_fields.h"
#include "store.h"
#include "store_schema.h"

namespace Korvane::service {

namespace {

using detail::Dialect;

// How long a writer waits for another connection's transaction, in ms.
constexpr int kBusyTimeoutMs = 5000;

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : mDb(db)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &mStmt, nullptr) != SQLITE_OK) {
            throw StoreError("SQLite: " + std::string(sqlite3_errmsg(db)));
        }
    }
    ~Statement() { sqlite3_finalize(mStmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(mStmt, i, v)); }
    Statement& Bind(int i, double v) { return Check(sqlite3_bind_double(mStmt, i, v)); }
    Statement& Bind(int i, const std::string& v)
    {
        return Check(sqlite3_bind_text(mStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    Statement& BindNull(int i) { return Check(sqlite3_bind_null(mStmt, i)); }

    /// Steps once: true with a row, false when done.
    bool Step()
    {
        const int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw StoreError("SQLite: " + std::string(sqlite3_errmsg(mDb)));
    }
    void Reset()
    {
        sqlite3_reset(mStmt);
        sqlite3_clear_bindings(mStmt);
    }
    sqlite3_stmt* Get() const { return mStmt; }

private:
    Statement& Check(int rc)
    {
        if (rc != SQLITE_OK) {
            throw StoreError("SQLite: " + std::string(sqlite3_errmsg(mDb)));
        }
        return *this;
    }
    sqlite3* mDb;
    sqlite3_stmt* mStmt = nullptr;
};

// Resets a cached statement on every way out of its use.
class Use {
public:
    explicit Use(Statement& s) : mS(s) {}
    ~Use() { mS.Reset(); }
    Statement* operator->() { return &mS; }

private:
    Statement& mS;
};

struct SqliteColumns : detail::ColumnReader {
    explicit SqliteColumns(sqlite3_stmt* s) : s(s) {}
    bool IsNull(int c) const override { return sqlite3_column_type(s, c) == SQLITE_NULL; }
    int64_t Int(int c) const override { return sqlite3_column_int64(s, c); }
    double Real(int c) const override { return sqlite3_column_double(s, c); }
    std::string Text(int c) const override
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, c))) : std::string();
    }
    sqlite3_stmt* s;
};

class SqliteStore final : public Store {
public:
    explicit SqliteStore(const std::string& path)
    {
        const int rc = sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                               SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const std::string why = mDb ? sqlite3_errmsg(mDb) : sqlite3_errstr(rc);
            sqlite3_close(mDb);
            throw StoreError("SQLite: cannot open " + path + ": " + why);
        }
        try {
            sqlite3_busy_timeout(mDb, kBusyTimeoutMs);
            sqlite3_extended_result_codes(mDb, 1);
            {
                Statement wal(mDb, "PRAGMA journal_mode=WAL");
                if (!wal.Step() || SqliteColumns(wal.Get()).Text(0) != "wal") {
                    throw StoreError("SQLite: " + path + " cannot be switched to WAL mode");
                }
            }
            Run("PRAGMA synchronous=FULL");
            Run("PRAGMA foreign_keys=ON");
            Migrate();
            Prepare();
        } catch (...) {
            mCache.clear();
            sqlite3_close(mDb);
            throw;
        }
    }

    ~SqliteStore() override
    {
        mCache.clear();
        sqlite3_close(mDb);
    }

    InsertOutcome Insert(const NewMeasurement& m) override
    {
        detail::CheckNewMeasurement(m);
        std::lock_guard lock(mMutex);
        Transaction tx(*this);
        {
            Use s(Cached("insert_asset"));
            s->Bind(1, m.asset).Step();
        }
        int64_t assetId = 0;
        {
            Use s(Cached("asset_id"));
            s->Bind(1, m.asset);
            if (!s->Step()) {
                throw StoreError("SQLite: the asset vanished during its insert");
            }
            assetId = sqlite3_column_int64(s->Get(), 0);
        }
        bool created = false;
        {
            Use s(Cached("insert"));
            int i = 1;
            s->Bind(i++, assetId);
            s->Bind(i++, m.timeMs);
            s->Bind(i++, m.name);
            s->Bind(i++, m.sha256);
            if (m.ok) {
                s->Bind(i++, static_cast<double>(m.result));
                s->BindNull(i++);
            } else {
                s->BindNull(i++);
                s->Bind(i++, m.error);
            }
            for (const auto& fv : m.features) {
                for (const io::PhaseField& f : io::kPhaseFields) {
                    if (f.IsCount()) {
                        s->Bind(i++, static_cast<int64_t>(m.ok ? fv.*f.count : 0));
                    } else {
                        s->Bind(i++, static_cast<double>(m.ok ? fv.*f.value : 0.0f));
                    }
                }
            }
            s->Bind(i++, detail::NowMs());
            s->Bind(i++, static_cast<int64_t>(m.cycles));
            for (size_t k = 0; k < detail::OffsetColumns().size(); ++k) {
                if (m.offsets) {
                    const PhaseOffset& o = (*m.offsets)[k / 2];
                    s->Bind(i++, k % 2 == 0 ? o.phi : o.amplitude);
                } else {
                    s->BindNull(i++);
                }
            }
            s->Step();
            created = sqlite3_changes(mDb) == 1;
        }
        if (created && !m.peaks.empty()) {
            const int64_t id = sqlite3_last_insert_rowid(mDb);
            Use s(Cached("insert_peak"));
            for (const StoredPeak& k : m.peaks) {
                s->Bind(1, id).Bind(2, static_cast<int64_t>(k.phase)).Bind(3, static_cast<int64_t>(k.position));
                s->Bind(4, k.angle).Bind(5, static_cast<int64_t>(k.size));
                s->Step();
                s->Reset();
            }
        }
        std::optional<MeasurementRow> row = FindLocked(m.asset, m.sha256);
        if (!row) {
            throw StoreError("SQLite: the measurement vanished during its insert");
        }
        tx.Commit();
        return {std::move(*row), created};
    }

    std::optional<MeasurementRow> FindByHash(const std::string& asset, const std::string& sha256) override
    {
        std::lock_guard lock(mMutex);
        return FindLocked(asset, sha256);
    }

    std::optional<MeasurementRow> Find(int64_t id) override
    {
        std::lock_guard lock(mMutex);
        Use s(Cached("by_id"));
        s->Bind(1, id);
        if (!s->Step()) {
            return std::nullopt;
        }
        return detail::ReadRow(SqliteColumns(s->Get()));
    }

    std::vector<MeasurementRow> Measurements(const MeasurementQuery& q) override
    {
        detail::CheckLimit(q.limit);
        std::lock_guard lock(mMutex);
        Use s(Cached(q.newest ? "range_newest" : "range"));
        s->Bind(1, q.asset).Bind(2, q.fromMs.value_or(INT64_MIN)).Bind(3, q.toMs.value_or(INT64_MAX));
        s->Bind(4, q.limit);
        std::vector<MeasurementRow> rows;
        while (s->Step()) {
            rows.push_back(detail::ReadRow(SqliteColumns(s->Get())));
        }
        if (q.newest) {
            std::reverse(rows.begin(), rows.end());
        }
        return rows;
    }

    std::vector<StoredPeak> Peaks(int64_t id) override
    {
        std::lock_guard lock(mMutex);
        Use s(Cached("peaks"));
        s->Bind(1, id);
        std::vector<StoredPeak> peaks;
        while (s->Step()) {
            peaks.push_back(detail::ReadPeak(SqliteColumns(s->Get())));
        }
        return peaks;
    }

    void VisitRecentPeaks(const std::string& asset, int64_t measurements,
                          const std::function<void(const StoredPeak&)>& visit) override
    {
        detail::CheckLimit(measurements);
        std::lock_guard lock(mMutex);
        Use s(Cached("recent_peaks"));
        s->Bind(1, asset).Bind(2, measurements);
        while (s->Step()) {
            visit(detail::ReadPeak(SqliteColumns(s->Get())));
        }
    }

    std::vector<AssetSummary> Assets() override
    {
        std::lock_guard lock(mMutex);
        Use s(Cached("assets"));
        std::vector<AssetSummary> assets;
        while (s->Step()) {
            assets.push_back(detail::ReadAsset(SqliteColumns(s->Get())));
        }
        return assets;
    }

    bool InsertAlarm(const NewAlarm& a) override
    {
        detail::CheckNewAlarm(a);
        std::lock_guard lock(mMutex);
        Transaction tx(*this);
        {
            Use s(Cached("insert_alarm"));
            s->Bind(1, a.asset).Bind(2, a.rule).Bind(3, a.measurementId).Bind(4, a.timeMs).Bind(5, a.message);
            s->Bind(6, detail::NowMs());
            s->Step();
        }
        const bool created = sqlite3_changes(mDb) == 1;
        tx.Commit();
        return created;
    }

    std::vector<AlarmRow> Alarms(const std::optional<std::string>& asset, int64_t limit) override
    {
        detail::CheckLimit(limit);
        std::lock_guard lock(mMutex);
        Use s(Cached(asset ? "alarms_of" : "alarms"));
        if (asset) {
            s->Bind(1, *asset).Bind(2, limit);
        } else {
            s->Bind(1, limit);
        }
        std::vector<AlarmRow> alarms;
        while (s->Step()) {
            alarms.push_back(detail::ReadAlarm(SqliteColumns(s->Get())));
        }
        return alarms;
    }

    int SchemaVersion() override
    {
        std::lock_guard lock(mMutex);
        return VersionLocked();
    }

    bool Healthy() noexcept override
    {
        try {
            std::lock_guard lock(mMutex);
            Use s(Cached("health"));
            return s->Step();
        } catch (...) {
            return false;
        }
    }

private:
    class Transaction {
    public:
        explicit Transaction(SqliteStore& store) : mStore(store) { mStore.Run("BEGIN IMMEDIATE"); }
        ~Transaction()
        {
            if (!mDone) {
                try {
                    mStore.Run("ROLLBACK");
                } catch (...) {
                    // A failed COMMIT may have rolled back already.
                }
            }
        }
        void Commit()
        {
            mStore.Run("COMMIT");
            mDone = true;
        }

    private:
        SqliteStore& mStore;
        bool mDone = false;
    };

    void Run(const std::string& sql)
    {
        Statement s(mDb, sql);
        while (s.Step()) {
        }
    }

    int VersionLocked()
    {
        Statement s(mDb, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
        return s.Step() ? static_cast<int>(sqlite3_column_int64(s.Get(), 0)) : 0;
    }

    void Migrate()
    {
        Transaction tx(*this);
        Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        const int version = VersionLocked();
        if (version > kSchemaVersion) {
            throw StoreError("SQLite: the store's schema version " + std::to_string(version) +
                             " is newer than this program's " + std::to_string(kSchemaVersion));
        }
        for (int step = version + 1; step <= kSchemaVersion; ++step) {
            for (const std::string& sql : detail::SchemaStep(Dialect::Sqlite, step)) {
                Run(sql);
            }
            Statement s(mDb, "INSERT INTO schema_version (version) VALUES (?1)");
            s.Bind(1, static_cast<int64_t>(step)).Step();
        }
        tx.Commit();
    }

    void Prepare()
    {
        std::vector<std::pair<std::string, std::string>> sql = detail::CommonStatements(Dialect::Sqlite);
        sql.emplace_back("insert", detail::InsertSql(Dialect::Sqlite));
        sql.emplace_back("insert_peak", "INSERT INTO peaks (measurement_id, phase, position, angle, size) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5)");
        for (const auto& [name, text] : sql) {
            mCache.emplace(name, std::make_unique<Statement>(mDb, text));
        }
    }

    Statement& Cached(const std::string& name) { return *mCache.at(name); }

    std::optional<MeasurementRow> FindLocked(const std::string& asset, const std::string& sha256)
    {
        Use s(Cached("by_hash"));
        s->Bind(1, asset).Bind(2, sha256);
        if (!s->Step()) {
            return std::nullopt;
        }
        return detail::ReadRow(SqliteColumns(s->Get()));
    }

    sqlite3* mDb = nullptr;
    std::mutex mMutex;
    std::unordered_map<std::string, std::unique_ptr<Statement>> mCache;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path)
{
    return std::make_unique<SqliteStore>(path);
}

}  // namespace Korvane::service
