// The store on a PostgreSQL server: one connection, prepared statements,
// inserts that let concurrent writers of the same content meet on the
// unique key.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "phase_fields.h"
#include "store.h"
#include "store_schema.h"

namespace Korvane::service {

namespace {

using detail::Dialect;

// Serialises schema migrations of concurrent programs (pg_advisory_xact_lock key).
constexpr const char* kMigrationLock = "7142067353";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string Number(int64_t v) { return std::to_string(v); }

std::string Number(double v)
{
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);  // shortest round trip
    return std::string(text, end);
}

struct PgColumns : detail::ColumnReader {
    PgColumns(const PGresult* r, int row) : r(r), row(row) {}
    bool IsNull(int c) const override { return PQgetisnull(r, row, c) == 1; }
    int64_t Int(int c) const override
    {
        const char* p = PQgetvalue(r, row, c);
        int64_t v = 0;
        std::from_chars(p, p + PQgetlength(r, row, c), v);
        return v;
    }
    double Real(int c) const override
    {
        const char* p = PQgetvalue(r, row, c);
        double v = 0;
        std::from_chars(p, p + PQgetlength(r, row, c), v);
        return v;
    }
    std::string Text(int c) const override
    {
        return std::string(PQgetvalue(r, row, c), static_cast<size_t>(PQgetlength(r, row, c)));
    }
    const PGresult* r;
    int row;
};

class PostgresStore final : public Store {
public:
    explicit PostgresStore(const std::string& uri) : mConn(PQconnectdb(uri.c_str()))
    {
        if (!mConn || PQstatus(mConn) != CONNECTION_OK) {
            const std::string why = mConn ? Message() : "out of memory";
            PQfinish(mConn);
            throw StoreError("PostgreSQL: cannot connect: " + why);
        }
        // The server's notices would go to standard error.
        PQsetNoticeProcessor(mConn, [](void*, const char*) {}, nullptr);
        try {
            Exec("SET client_encoding = 'UTF8'", {}, PGRES_COMMAND_OK);
            Migrate();
            Prepare();
        } catch (...) {
            PQfinish(mConn);
            throw;
        }
    }

    ~PostgresStore() override { PQfinish(mConn); }

    InsertOutcome Insert(const NewMeasurement& m) override
    {
        detail::CheckNewMeasurement(m);
        std::lock_guard lock(mMutex);
        Prepared("insert_asset", {m.asset}, PGRES_COMMAND_OK);
        const Result id = Prepared("asset_id", {m.asset}, PGRES_TUPLES_OK);
        if (PQntuples(id.get()) != 1) {
            throw StoreError("PostgreSQL: the asset vanished during its insert");
        }
        std::vector<std::optional<std::string>> p;
        p.emplace_back(PgColumns(id.get(), 0).Text(0));
        p.emplace_back(Number(m.timeMs));
        p.emplace_back(m.name);
        p.emplace_back(m.sha256);
        p.emplace_back(m.ok ? std::optional(Number(static_cast<double>(m.result))) : std::nullopt);
        p.emplace_back(m.ok ? std::nullopt : std::optional(m.error));
        for (const auto& fv : m.features) {
            for (const io::PhaseField& f : io::kPhaseFields) {
                p.emplace_back(f.IsCount() ? Number(static_cast<int64_t>(m.ok ? fv.*f.count : 0))
                                           : Number(static_cast<double>(m.ok ? fv.*f.value : 0.0f)));
            }
        }
        p.emplace_back(Number(detail::NowMs()));
        p.emplace_back(Number(static_cast<int64_t>(m.cycles)));
        for (size_t k = 0; k < detail::OffsetColumns().size(); ++k) {
            if (m.offsets) {
                const PhaseOffset& o = (*m.offsets)[k / 2];
                p.emplace_back(Number(k % 2 == 0 ? o.phi : o.amplitude));
            } else {
                p.emplace_back(std::nullopt);
            }
        }
        // The peak table as four array parameters.
        std::string phases = "{", positions = "{", angles = "{", sizes = "{";
        for (size_t k = 0; k < m.peaks.size(); ++k) {
            if (k > 0) {
                phases += ',';
                positions += ',';
                angles += ',';
                sizes += ',';
            }
            phases.append(Number(static_cast<int64_t>(m.peaks[k].phase)));
            positions.append(Number(static_cast<int64_t>(m.peaks[k].position)));
            angles.append(Number(m.peaks[k].angle));
            sizes.append(Number(static_cast<int64_t>(m.peaks[k].size)));
        }
        for (std::string* a : {&phases, &positions, &angles, &sizes}) {
            *a += '}';
            p.emplace_back(std::move(*a));
        }
        // One statement, committed on its own: the row and its peaks are
        // durable together once it returns.
        const Result inserted = Prepared("insert", p, PGRES_TUPLES_OK);
        const bool created = PgColumns(inserted.get(), 0).Int(0) == 1;
        std::optional<MeasurementRow> row = FindLocked(m.asset, m.sha256);
        if (!row) {
            throw StoreError("PostgreSQL: the measurement vanished during its insert");
        }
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
        const Result r = Prepared("by_id", {Number(id)}, PGRES_TUPLES_OK);
        if (PQntuples(r.get()) == 0) {
            return std::nullopt;
        }
        return detail::ReadRow(PgColumns(r.get(), 0));
    }

    std::vector<MeasurementRow> Measurements(const MeasurementQuery& q) override
    {
        detail::CheckLimit(q.limit);
        std::lock_guard lock(mMutex);
        const Result r = Prepared(q.newest ? "range_newest" : "range",
                                  {q.asset, Number(q.fromMs.value_or(INT64_MIN)),
                                   Number(q.toMs.value_or(INT64_MAX)), Number(q.limit)},
                                  PGRES_TUPLES_OK);
        std::vector<MeasurementRow> rows;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            rows.push_back(detail::ReadRow(PgColumns(r.get(), i)));
        }
        if (q.newest) {
            std::reverse(rows.begin(), rows.end());
        }
        return rows;
    }

    std::vector<StoredPeak> Peaks(int64_t id) override
    {
        std::lock_guard lock(mMutex);
        return ReadPeaks(Prepared("peaks", {Number(id)}, PGRES_TUPLES_OK));
    }

    void VisitRecentPeaks(const std::string& asset, int64_t measurements,
                          const std::function<void(const StoredPeak&)>& visit) override
    {
        detail::CheckLimit(measurements);
        std::lock_guard lock(mMutex);
        if (!mPrepared) {
            Prepare();
        }
        // Row by row (libpq's single-row mode), not the whole result at once.
        const std::string count = Number(measurements);
        const char* values[] = {asset.c_str(), count.c_str()};
        if (PQsendQueryPrepared(mConn, "recent_peaks", 2, values, nullptr, nullptr, 0) != 1) {
            Check(nullptr, PGRES_TUPLES_OK);
        }
        PQsetSingleRowMode(mConn);
        std::exception_ptr failed;
        while (PGresult* raw = PQgetResult(mConn)) {
            Result r(raw, &PQclear);
            const ExecStatusType status = PQresultStatus(r.get());
            if (failed) {
                continue;  // drain what is left, so that the connection can be used again
            }
            if (status == PGRES_SINGLE_TUPLE) {
                try {
                    visit(detail::ReadPeak(PgColumns(r.get(), 0)));
                } catch (...) {
                    failed = std::current_exception();
                }
            } else if (status != PGRES_TUPLES_OK) {
                try {
                    Check(r.release(), PGRES_TUPLES_OK);
                } catch (...) {
                    failed = std::current_exception();
                }
            }
        }
        if (failed) {
            std::rethrow_exception(failed);
        }
    }

    std::vector<AssetSummary> Assets() override
    {
        std::lock_guard lock(mMutex);
        const Result r = Prepared("assets", {}, PGRES_TUPLES_OK);
        std::vector<AssetSummary> assets;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            assets.push_back(detail::ReadAsset(PgColumns(r.get(), i)));
        }
        // The server's collation may not be byte order.
        std::sort(assets.begin(), assets.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
        return assets;
    }

    bool InsertAlarm(const NewAlarm& a) override
    {
        detail::CheckNewAlarm(a);
        std::lock_guard lock(mMutex);
        const Result r = Prepared("insert_alarm",
                                  {a.asset, a.rule, Number(a.measurementId), Number(a.timeMs), a.message,
                                   Number(detail::NowMs())},
                                  PGRES_COMMAND_OK);
        return std::string_view(PQcmdTuples(r.get())) == "1";
    }

    std::vector<AlarmRow> Alarms(const std::optional<std::string>& asset, int64_t limit) override
    {
        detail::CheckLimit(limit);
        std::lock_guard lock(mMutex);
        const Result r = asset ? Prepared("alarms_of", {*asset, Number(limit)}, PGRES_TUPLES_OK)
                               : Prepared("alarms", {Number(limit)}, PGRES_TUPLES_OK);
        std::vector<AlarmRow> alarms;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            alarms.push_back(detail::ReadAlarm(PgColumns(r.get(), i)));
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
            Prepared("health", {}, PGRES_TUPLES_OK);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::string Message() const
    {
        std::string m = PQerrorMessage(mConn);
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) {
            m.pop_back();
        }
        return m;
    }

    Result Check(PGresult* raw, ExecStatusType wanted)
    {
        Result r(raw, &PQclear);
        if (!r || PQresultStatus(r.get()) != wanted) {
            std::string why = r ? PQresultErrorMessage(r.get()) : Message();
            while (!why.empty() && why.back() == '\n') {
                why.pop_back();
            }
            // A lost connection is tried once more by the next call.
            if (PQstatus(mConn) == CONNECTION_BAD) {
                PQreset(mConn);
                mPrepared = false;
            }
            throw StoreError("PostgreSQL: " + why);
        }
        return r;
    }

    // Fixed text with parameters, through the unnamed prepared statement.
    Result Exec(const char* sql, const std::vector<std::string>& params, ExecStatusType wanted)
    {
        std::vector<const char*> values;
        for (const std::string& p : params) {
            values.push_back(p.c_str());
        }
        return Check(PQexecParams(mConn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0),
                     wanted);
    }

    Result Prepared(const char* name, const std::vector<std::optional<std::string>>& params, ExecStatusType wanted)
    {
        if (!mPrepared) {
            Prepare();
        }
        std::vector<const char*> values;
        for (const auto& p : params) {
            values.push_back(p ? p->c_str() : nullptr);
        }
        return Check(PQexecPrepared(mConn, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0),
                     wanted);
    }

    Result Prepared(const char* name, std::initializer_list<std::string> params, ExecStatusType wanted)
    {
        std::vector<std::optional<std::string>> p(params.begin(), params.end());
        return Prepared(name, p, wanted);
    }

    int VersionLocked()
    {
        const Result r = Exec("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, PGRES_TUPLES_OK);
        return static_cast<int>(PgColumns(r.get(), 0).Int(0));
    }

    void Migrate()
    {
        Exec("BEGIN", {}, PGRES_COMMAND_OK);
        try {
            Exec("SELECT pg_advisory_xact_lock($1::bigint)", {kMigrationLock}, PGRES_TUPLES_OK);
            Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}, PGRES_COMMAND_OK);
            const int version = VersionLocked();
            if (version > kSchemaVersion) {
                throw StoreError("PostgreSQL: the store's schema version " + std::to_string(version) +
                                 " is newer than this program's " + std::to_string(kSchemaVersion));
            }
            for (int step = version + 1; step <= kSchemaVersion; ++step) {
                for (const std::string& sql : detail::SchemaStep(Dialect::Postgres, step)) {
                    Exec(sql.c_str(), {}, PGRES_COMMAND_OK);
                }
                Exec("INSERT INTO schema_version (version) VALUES ($1::integer)", {std::to_string(step)},
                     PGRES_COMMAND_OK);
            }
            Exec("COMMIT", {}, PGRES_COMMAND_OK);
        } catch (...) {
            PQclear(PQexec(mConn, "ROLLBACK"));
            throw;
        }
    }

    void Prepare()
    {
        std::vector<std::pair<std::string, std::string>> sql = detail::CommonStatements(Dialect::Postgres);
        sql.emplace_back("insert", InsertWithPeaksSql());
        for (const auto& [name, text] : sql) {
            Check(PQprepare(mConn, name.c_str(), text.c_str(), 0, nullptr), PGRES_COMMAND_OK);
        }
        mPrepared = true;
    }

    static std::vector<StoredPeak> ReadPeaks(const Result& r)
    {
        std::vector<StoredPeak> peaks;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            peaks.push_back(detail::ReadPeak(PgColumns(r.get(), i)));
        }
        return peaks;
    }

    // The measurement's insert and, when it is new, its peaks in the same
    // statement; answers 1 when the measurement was new.
    static std::string InsertWithPeaksSql()
    {
        const size_t n = detail::InsertParameterCount();
        auto param = [n](size_t k) {
            std::string p(1, '$');
            p += std::to_string(n + k);
            return p;
        };
        return "WITH m AS (" + detail::InsertSql(Dialect::Postgres) +
               " RETURNING id), k AS (INSERT INTO peaks (measurement_id, phase, position, angle, size) "
               "SELECT m.id, u.phase, u.position, u.angle, u.size FROM m, unnest(" +
               param(1) + "::smallint[], " + param(2) + "::integer[], " + param(3) + "::double precision[], " +
               param(4) + "::smallint[]) AS u (phase, position, angle, size)) SELECT COUNT(*) FROM m";
    }

    std::optional<MeasurementRow> FindLocked(const std::string& asset, const std::string& sha256)
    {
        const Result r = Prepared("by_hash", {asset, sha256}, PGRES_TUPLES_OK);
        if (PQntuples(r.get()) == 0) {
            return std::nullopt;
        }
        return detail::ReadRow(PgColumns(r.get(), 0));
    }

    PGconn* mConn;
    std::mutex mMutex;
    bool mPrepared = false;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& uri)
{
    return std::make_unique<PostgresStore>(uri);
}

}  // namespace Korvane::service
