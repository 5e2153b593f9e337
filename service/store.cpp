#include "store.h"

#include <chrono>

#include "phase_fields.h"
#include "store_schema.h"

namespace Korvane::service {

std::unique_ptr<Store> OpenSqliteStore(const std::string& path);
std::unique_ptr<Store> OpenPostgresStore(const std::string& uri);

std::unique_ptr<Store> Store::Open(const StoreUrl& url)
{
    return url.kind == StoreUrl::Kind::Sqlite ? OpenSqliteStore(url.target) : OpenPostgresStore(url.target);
}

namespace detail {

std::vector<std::string> SchemaStep(Dialect dialect, int version)
{
    const bool pg = dialect == Dialect::Postgres;
    const std::string key = pg ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
    const std::string real = pg ? "DOUBLE PRECISION" : "REAL";
    switch (version) {
    case 1: {
        std::string measurements =
            "CREATE TABLE measurements ("
            "id " + key + ", "
            "asset_id BIGINT NOT NULL REFERENCES assets (id), "
            "time_ms BIGINT NOT NULL, "
            "name TEXT NOT NULL, "
            "sha256 TEXT NOT NULL, "
            "result " + real + ", "
            "error TEXT, ";
        for (size_t k = 0; k < FeatureColumns().size(); ++k) {
            const bool count = io::kPhaseFields[k % io::kPhaseFields.size()].IsCount();
            measurements += FeatureColumns()[k] + (count ? " BIGINT NOT NULL, " : " " + real + " NOT NULL, ");
        }
        measurements += "ingested_ms BIGINT NOT NULL, UNIQUE (asset_id, sha256))";
        return {
            "CREATE TABLE assets (id " + key + ", name TEXT NOT NULL UNIQUE)",
            measurements,
            "CREATE INDEX measurements_asset_time ON measurements (asset_id, time_ms, id)",
        };
    }
    case 2:
        return {
            "CREATE TABLE alarms ("
            "id " + key + ", "
            "asset_id BIGINT NOT NULL REFERENCES assets (id), "
            "rule TEXT NOT NULL, "
            "measurement_id BIGINT NOT NULL REFERENCES measurements (id), "
            "time_ms BIGINT NOT NULL, "
            "message TEXT NOT NULL, "
            "raised_ms BIGINT NOT NULL, "
            "UNIQUE (asset_id, rule, measurement_id))",
            "CREATE INDEX alarms_asset_time ON alarms (asset_id, time_ms, id)",
        };
    case 3: {
        // The phase reference of each phase and the peak table; rows stored
        // before keep NULL offsets and no peaks.
        std::vector<std::string> step = {"ALTER TABLE measurements ADD COLUMN cycles BIGINT NOT NULL DEFAULT 1"};
        for (const std::string& c : OffsetColumns()) {
            step.push_back("ALTER TABLE measurements ADD COLUMN " + c + " " + real);
        }
        step.push_back("CREATE TABLE peaks ("
                       "measurement_id BIGINT NOT NULL REFERENCES measurements (id), "
                       "phase SMALLINT NOT NULL, "
                       "position INTEGER NOT NULL, "
                       "angle " + real + " NOT NULL, "
                       "size SMALLINT NOT NULL)");
        step.push_back("CREATE INDEX peaks_measurement ON peaks (measurement_id, phase, position)");
        return step;
    }
    default:
        return {};
    }
}

const std::vector<std::string>& OffsetColumns()
{
    static const std::vector<std::string> columns = {"p1_phi", "p1_amplitude", "p2_phi",
                                                     "p2_amplitude", "p3_phi", "p3_amplitude"};
    return columns;
}

std::string RecentPeaksSql(Dialect dialect)
{
    const bool pg = dialect == Dialect::Postgres;
    return std::string("SELECT k.phase, k.position, k.angle, k.size FROM peaks k WHERE k.measurement_id IN "
                       "(SELECT m.id FROM measurements m JOIN assets a ON a.id = m.asset_id WHERE a.name = ") +
           (pg ? "$1" : "?1") + " ORDER BY m.time_ms DESC, m.id DESC LIMIT " + (pg ? "$2" : "?2") + ")";
}

std::vector<std::pair<std::string, std::string>> CommonStatements(Dialect dialect)
{
    const bool pg = dialect == Dialect::Postgres;
    // Parameter k; PostgreSQL cannot infer the types of the alarm's
    // parameters from a SELECT list, so those carry a cast.
    auto p = [pg](int k, const char* pgType = nullptr) {
        std::string s(1, pg ? '$' : '?');
        s += std::to_string(k);
        if (pg && pgType != nullptr) {
            s += "::";
            s += pgType;
        }
        return s;
    };
    const std::string from = " FROM measurements m JOIN assets a ON a.id = m.asset_id ";
    const std::string alarmsFrom = " FROM alarms l JOIN assets a ON a.id = l.asset_id ";
    const std::string range = "WHERE a.name = " + p(1) + " AND m.time_ms >= " + p(2) + " AND m.time_ms < " + p(3);
    return {
        {"insert_asset", "INSERT INTO assets (name) VALUES (" + p(1) + ") ON CONFLICT (name) DO NOTHING"},
        {"asset_id", "SELECT id FROM assets WHERE name = " + p(1)},
        {"by_hash", "SELECT " + SelectColumns() + from + "WHERE a.name = " + p(1) + " AND m.sha256 = " + p(2)},
        {"by_id", "SELECT " + SelectColumns() + from + "WHERE m.id = " + p(1)},
        {"range", "SELECT " + SelectColumns() + from + range + " ORDER BY m.time_ms, m.id LIMIT " + p(4)},
        {"range_newest",
         "SELECT " + SelectColumns() + from + range + " ORDER BY m.time_ms DESC, m.id DESC LIMIT " + p(4)},
        {"assets", AssetsSql()},
        {"insert_alarm", "INSERT INTO alarms (asset_id, rule, measurement_id, time_ms, message, raised_ms) "
                         "SELECT a.id, " + p(2, "text") + ", " + p(3, "bigint") + ", " + p(4, "bigint") + ", " +
                             p(5, "text") + ", " + p(6, "bigint") + " FROM assets a WHERE a.name = " + p(1) +
                             " ON CONFLICT (asset_id, rule, measurement_id) DO NOTHING"},
        {"alarms", "SELECT " + AlarmColumns() + alarmsFrom + "ORDER BY l.time_ms DESC, l.id DESC LIMIT " + p(1)},
        {"alarms_of", "SELECT " + AlarmColumns() + alarmsFrom + "WHERE a.name = " + p(1) +
                          " ORDER BY l.time_ms DESC, l.id DESC LIMIT " + p(2)},
        {"health", "SELECT 1"},
        {"peaks", "SELECT phase, position, angle, size FROM peaks WHERE measurement_id = " + p(1) +
                      " ORDER BY phase, position"},
        {"recent_peaks", RecentPeaksSql(dialect)},
    };
}

StoredPeak ReadPeak(const ColumnReader& c)
{
    StoredPeak k;
    k.phase = static_cast<uint32_t>(c.Int(0));
    k.position = static_cast<int32_t>(c.Int(1));
    k.angle = c.Real(2);
    k.size = static_cast<int32_t>(c.Int(3));
    return k;
}

const std::string& AlarmColumns()
{
    static const std::string columns =
        "l.id, a.name, l.rule, l.measurement_id, l.time_ms, l.message, l.raised_ms";
    return columns;
}

AlarmRow ReadAlarm(const ColumnReader& c)
{
    AlarmRow a;
    a.id = c.Int(0);
    a.asset = c.Text(1);
    a.rule = c.Text(2);
    a.measurementId = c.Int(3);
    a.timeMs = c.Int(4);
    a.message = c.Text(5);
    a.raisedMs = c.Int(6);
    return a;
}

AssetSummary ReadAsset(const ColumnReader& c)
{
    AssetSummary a;
    a.name = c.Text(0);
    a.measurements = c.Int(1);
    if (!c.IsNull(2)) {
        a.latestTimeMs = c.Int(2);
    }
    if (!c.IsNull(3)) {
        a.latestResult = static_cast<float>(c.Real(3));
    }
    a.alarms = c.Int(4);
    if (!c.IsNull(5)) {
        a.latestAlarmMs = c.Int(5);
    }
    return a;
}

const std::string& AssetsSql()
{
    // Counts come from correlated subqueries on the (asset_id, time_ms)
    // indexes, so the summary stays quick on a large store.
    static const std::string sql =
        "SELECT a.name, "
        "(SELECT COUNT(*) FROM measurements m WHERE m.asset_id = a.id), "
        "(SELECT MAX(m.time_ms) FROM measurements m WHERE m.asset_id = a.id), "
        "(SELECT l.result FROM measurements l WHERE l.asset_id = a.id "
        "ORDER BY l.time_ms DESC, l.id DESC LIMIT 1), "
        "(SELECT COUNT(*) FROM alarms x WHERE x.asset_id = a.id), "
        "(SELECT MAX(x.time_ms) FROM alarms x WHERE x.asset_id = a.id) "
        "FROM assets a ORDER BY a.name";
    return sql;
}

const std::vector<std::string>& FeatureColumns()
{
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> c;
        for (int p = 1; p <= 3; ++p) {
            for (const io::PhaseField& f : io::kPhaseFields) {
                std::string column = "p";
                column += std::to_string(p);
                column += '_';
                column += f.pythonName;
                c.push_back(std::move(column));
            }
        }
        return c;
    }();
    return columns;
}

const std::string& SelectColumns()
{
    static const std::string columns = [] {
        std::string c = "m.id, a.name, m.time_ms, m.name, m.sha256, m.result, m.error";
        for (const std::string& f : FeatureColumns()) {
            c += ", m." + f;
        }
        c += ", m.ingested_ms, m.cycles";
        for (const std::string& o : OffsetColumns()) {
            c += ", m." + o;
        }
        return c;
    }();
    return columns;
}

size_t InsertParameterCount() { return 8 + FeatureColumns().size() + OffsetColumns().size(); }

std::string InsertSql(Dialect dialect)
{
    std::string columns = "asset_id, time_ms, name, sha256, result, error";
    for (const std::string& f : FeatureColumns()) {
        columns += ", " + f;
    }
    columns += ", ingested_ms, cycles";
    for (const std::string& o : OffsetColumns()) {
        columns += ", " + o;
    }
    std::string values;
    for (size_t i = 1; i <= InsertParameterCount(); ++i) {
        if (i > 1) {
            values += ", ";
        }
        values += dialect == Dialect::Postgres ? '$' : '?';
        values += std::to_string(i);
    }
    return "INSERT INTO measurements (" + columns + ") VALUES (" + values +
           ") ON CONFLICT (asset_id, sha256) DO NOTHING";
}

MeasurementRow ReadRow(const ColumnReader& c)
{
    MeasurementRow row;
    row.id = c.Int(0);
    row.asset = c.Text(1);
    row.timeMs = c.Int(2);
    row.name = c.Text(3);
    row.sha256 = c.Text(4);
    row.ok = c.IsNull(6);
    if (row.ok) {
        row.result = static_cast<float>(c.Real(5));
    } else {
        row.error = c.Text(6);
    }
    int column = 7;
    for (auto& fv : row.features) {
        for (const io::PhaseField& f : io::kPhaseFields) {
            if (f.IsCount()) {
                fv.*f.count = static_cast<uint32_t>(c.Int(column));
            } else {
                fv.*f.value = static_cast<float>(c.Real(column));
            }
            ++column;
        }
    }
    row.ingestedMs = c.Int(column++);
    row.cycles = static_cast<uint32_t>(c.Int(column++));
    if (row.ok && !c.IsNull(column)) {
        std::array<PhaseOffset, 3> offsets;
        for (PhaseOffset& o : offsets) {
            o.phi = c.Real(column++);
            o.amplitude = c.Real(column++);
        }
        row.offsets = offsets;
    }
    return row;
}

bool IsPlainUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7f) {
                return false;
            }
            ++i;
            continue;
        }
        size_t more = 0;
        uint32_t cp = 0;
        if ((b & 0xe0) == 0xc0) { more = 1; cp = b & 0x1f; }
        else if ((b & 0xf0) == 0xe0) { more = 2; cp = b & 0x0f; }
        else if ((b & 0xf8) == 0xf0) { more = 3; cp = b & 0x07; }
        else { return false; }
        if (i + more >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3f);
        }
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp < 0xa0)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

void CheckNewMeasurement(const NewMeasurement& m)
{
    if (!IsValidAssetName(m.asset)) {
        throw std::invalid_argument("asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -");
    }
    if (m.sha256.size() != 64 || m.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw std::invalid_argument("the content hash is not 64 lower-case hexadecimal digits");
    }
    if (m.name.size() > kMaxNameBytes || !IsPlainUtf8(m.name)) {
        throw std::invalid_argument("measurement names are at most 1024 bytes of UTF-8 text without control characters");
    }
    if (!IsPlainUtf8(m.error)) {
        throw std::invalid_argument("the error text is not UTF-8 text without control characters");
    }
    if (m.cycles == 0) {
        throw std::invalid_argument("a measurement spans at least one power cycle");
    }
    for (const StoredPeak& k : m.peaks) {
        if (k.phase < 1 || k.phase > 3 || !(k.angle >= 0.0 && k.angle < 360.0) || k.size < -32768 ||
            k.size > 32767) {
            throw std::invalid_argument("a peak needs a phase of 1 to 3, an angle in [0, 360) and a 16-bit size");
        }
    }
    if (!m.ok && (!m.peaks.empty() || m.offsets)) {
        throw std::invalid_argument("a measurement that was not classified has no peaks or phase offsets");
    }
    if (!m.ok && m.error.empty()) {
        throw std::invalid_argument("a measurement that was not classified needs its error");
    }
}

void CheckNewAlarm(const NewAlarm& a)
{
    if (!IsValidAssetName(a.asset)) {
        throw std::invalid_argument("asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -");
    }
    if (a.rule.empty() || a.rule.size() > kMaxNameBytes || !IsPlainUtf8(a.rule) || !IsPlainUtf8(a.message)) {
        throw std::invalid_argument("alarm rule names and messages are UTF-8 text without control characters");
    }
}

void CheckLimit(int64_t limit)
{
    if (limit < 1 || limit > kMaxQueryLimit) {
        throw std::invalid_argument("the limit is outside 1.." + std::to_string(kMaxQueryLimit));
    }
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace detail

}  // namespace Korvane::service
