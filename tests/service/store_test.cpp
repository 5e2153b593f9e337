#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "content_hash.h"
#include "phase_fields.h"
#include "store.h"
#include "store_backends.h"
#include "store_schema.h"

namespace Korvane::service::test {
namespace {

NewMeasurement Classified(const std::string& asset, const std::string& content, int64_t timeMs)
{
    NewMeasurement m;
    m.asset = asset;
    m.timeMs = timeMs;
    m.name = "m-" + content + ".npy";
    m.sha256 = Sha256Hex(content);
    m.ok = true;
    m.result = 0.1f + static_cast<float>(content.size());  // not exact in decimal
    for (uint32_t p = 0; p < 3; ++p) {
        uint32_t k = 0;
        for (const io::PhaseField& f : io::kPhaseFields) {
            if (f.IsCount()) {
                m.features[p].*f.count = 4000000000u + p * 10 + k++;
            } else {
                m.features[p].*f.value = 1.0f / 3.0f + static_cast<float>(p);
            }
        }
    }
    return m;
}

MeasurementQuery Q(const std::string& asset, std::optional<int64_t> from = std::nullopt,
                   std::optional<int64_t> to = std::nullopt, int64_t limit = 1000)
{
    return {asset, from, to, limit};
}

void ExpectSame(const NewMeasurement& want, const MeasurementRow& got)
{
    EXPECT_EQ(got.asset, want.asset);
    EXPECT_EQ(got.timeMs, want.timeMs);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.sha256, want.sha256);
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.error, want.error);
    if (want.ok) {
        EXPECT_EQ(got.result, want.result);  // bit-exact through the store
        for (size_t p = 0; p < 3; ++p) {
            for (const io::PhaseField& f : io::kPhaseFields) {
                if (f.IsCount()) {
                    EXPECT_EQ(got.features[p].*f.count, want.features[p].*f.count) << f.name;
                } else {
                    EXPECT_EQ(got.features[p].*f.value, want.features[p].*f.value) << f.name;
                }
            }
        }
    }
    EXPECT_GT(got.id, 0);
    EXPECT_GT(got.ingestedMs, 0);
}

TEST_P(StoreTest, StoresOnceAndReadsBackExactly)
{
    auto store = Open();
    const NewMeasurement m = Classified(Asset("T1"), "abc", 1'766'664'000'123);
    const InsertOutcome first = store->Insert(m);
    EXPECT_TRUE(first.created);
    ExpectSame(m, first.row);

    // The same content again, even with another time and name: the first row.
    NewMeasurement again = m;
    again.timeMs += 5000;
    again.name = "copy.npy";
    const InsertOutcome second = store->Insert(again);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.row.id, first.row.id);
    ExpectSame(m, second.row);

    // The same content for another asset is a measurement of its own.
    const InsertOutcome other = store->Insert(Classified(Asset("T2"), "abc", m.timeMs));
    EXPECT_TRUE(other.created);
    EXPECT_NE(other.row.id, first.row.id);

    ExpectSame(m, store->Find(first.row.id).value());
    ExpectSame(m, store->FindByHash(m.asset, m.sha256).value());
    EXPECT_FALSE(store->Find(first.row.id + 1000000).has_value());
    EXPECT_FALSE(store->FindByHash(m.asset, Sha256Hex("other")).has_value());

    // An error row keeps its text and no result.
    NewMeasurement bad;
    bad.asset = m.asset;
    bad.timeMs = 0;
    bad.name = "b\xc3\xa4" "d.npy";
    bad.sha256 = Sha256Hex("bad");
    bad.error = "not a .npy file";
    ExpectSame(bad, store->Insert(bad).row);

    // A reopened store holds everything, at the current schema.
    store.reset();
    store = Open();
    EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
    ExpectSame(m, store->Find(first.row.id).value());
    EXPECT_TRUE(store->Healthy());
}

TEST_P(StoreTest, RefusesBadArgumentsBeforeWriting)
{
    auto store = Open();
    const NewMeasurement good = Classified(Asset("T1"), "x", 0);
    struct Case {
        const char* what;
        void (*spoil)(NewMeasurement&);
    };
    const Case cases[] = {
        {"empty asset", [](NewMeasurement& m) { m.asset.clear(); }},
        {"129 characters", [](NewMeasurement& m) { m.asset = std::string(129, 'a'); }},
        {"slash", [](NewMeasurement& m) { m.asset = "a/b"; }},
        {"quote", [](NewMeasurement& m) { m.asset = "a'b"; }},
        {"short hash", [](NewMeasurement& m) { m.sha256.pop_back(); }},
        {"upper-case hash", [](NewMeasurement& m) { m.sha256[0] = 'A'; }},
        {"name not UTF-8", [](NewMeasurement& m) { m.name = "\xff.npy"; }},
        {"name with NUL", [](NewMeasurement& m) { m.name = std::string("a\0b", 3); }},
        {"error without text", [](NewMeasurement& m) { m.ok = false; }},
    };
    for (const Case& c : cases) {
        NewMeasurement m = good;
        c.spoil(m);
        EXPECT_THROW(store->Insert(m), std::invalid_argument) << c.what;
    }
    EXPECT_TRUE(store->Measurements(Q(Asset("T1"))).empty());
    EXPECT_NO_THROW(store->Insert(Classified(Asset(std::string(128 - mPrefix.size(), 'a')), "x", 0)));
    for (int64_t limit : std::initializer_list<int64_t>{0, -1, kMaxQueryLimit + 1}) {
        EXPECT_THROW(store->Measurements(Q(Asset("T1"), std::nullopt, std::nullopt, limit)), std::invalid_argument);
    }
}

TEST_P(StoreTest, TimeRangesAndAssets)
{
    auto store = Open();
    const std::string a = Asset("A");
    const std::string b = Asset("B");
    // Times out of order, two alike, one before the epoch.
    const int64_t times[] = {3000, -1000, 2000, 2000, 5000};
    for (size_t i = 0; i < std::size(times); ++i) {
        store->Insert(Classified(a, "c" + std::to_string(i), times[i]));
    }
    store->Insert(Classified(b, "zz", 1000));

    auto timesOf = [](const std::vector<MeasurementRow>& rows) {
        std::vector<int64_t> t;
        for (const auto& r : rows) {
            t.push_back(r.timeMs);
        }
        return t;
    };
    using T = std::vector<int64_t>;
    EXPECT_EQ(timesOf(store->Measurements(Q(a))), (T{-1000, 2000, 2000, 3000, 5000}));
    EXPECT_EQ(timesOf(store->Measurements(Q(a, 2000, 5000))), (T{2000, 2000, 3000}));  // to is exclusive
    EXPECT_EQ(timesOf(store->Measurements(Q(a, std::nullopt, 0))), (T{-1000}));
    EXPECT_EQ(timesOf(store->Measurements(Q(a, 2001, std::nullopt, 1))), (T{3000}));
    EXPECT_EQ(timesOf(store->Measurements(Q(a, 6000))), T{});
    EXPECT_EQ(timesOf(store->Measurements(Q(Asset("none")))), T{});
    const auto same = store->Measurements(Q(a, 2000, 2001));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_LT(same[0].id, same[1].id);

    std::vector<AssetSummary> mine;
    for (AssetSummary& s : store->Assets()) {
        if (s.name.starts_with(mPrefix)) {
            mine.push_back(s);
        }
    }
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].name, a);
    EXPECT_EQ(mine[0].measurements, 5);
    EXPECT_EQ(mine[0].latestTimeMs, 5000);
    EXPECT_EQ(mine[0].latestResult, Classified(a, "c4", 0).result);
    EXPECT_EQ(mine[1].name, b);
    EXPECT_EQ(mine[1].measurements, 1);
}

// Two connections write at once, as two service processes would: half of
// their measurements are the same contents. Each content is stored once,
// exactly one writer is told it created it, and nothing is lost.
TEST_P(StoreTest, ConcurrentWritersNeitherDuplicateNorLose)
{
    constexpr int kShared = 60;
    constexpr int kOwn = 40;
    const std::string asset = Asset("W");
    Open();  // creates the schema before the race
    std::array<std::vector<InsertOutcome>, 2> outcomes;
    std::array<std::string, 2> failures;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            try {
                auto store = Open();
                for (int i = 0; i < kShared + kOwn; ++i) {
                    const std::string content = i < kShared ? "shared" + std::to_string(i)
                                                            : "own" + std::to_string(w) + "-" + std::to_string(i);
                    outcomes[w].push_back(store->Insert(Classified(asset, content, i)));
                }
            } catch (const std::exception& e) {
                failures[w] = e.what();
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    ASSERT_EQ(failures[0], "");
    ASSERT_EQ(failures[1], "");
    for (int i = 0; i < kShared; ++i) {
        EXPECT_EQ(outcomes[0][i].row.id, outcomes[1][i].row.id);
        EXPECT_EQ(outcomes[0][i].created + outcomes[1][i].created, 1) << i;
    }
    const auto rows = Open()->Measurements(Q(asset));
    EXPECT_EQ(rows.size(), static_cast<size_t>(kShared + 2 * kOwn));
    std::set<std::string> hashes;
    for (const auto& r : rows) {
        hashes.insert(r.sha256);
    }
    EXPECT_EQ(hashes.size(), rows.size());
}

TEST_P(StoreTest, KeepsPeaksAndPhaseOffsetsWithTheirMeasurement)
{
    auto store = Open();
    NewMeasurement m = Classified(Asset("T1"), "with-peaks", 1000);
    m.cycles = 50;
    m.offsets = std::array<PhaseOffset, 3>{{{0.1, 41.75}, {359.99999999999994, 1e-300}, {120.0, 3.0}}};
    m.peaks = {{1, 7, 0.0, -255}, {1, 40000, 359.9999999, 255}, {3, 12, 1.0 / 3.0, -1}};
    const InsertOutcome first = store->Insert(m);
    ASSERT_TRUE(first.created);
    ASSERT_TRUE(first.row.offsets.has_value());
    EXPECT_EQ(first.row.cycles, 50u);
    for (size_t p = 0; p < 3; ++p) {  // doubles exactly through either back end
        EXPECT_EQ((*first.row.offsets)[p].phi, (*m.offsets)[p].phi);
        EXPECT_EQ((*first.row.offsets)[p].amplitude, (*m.offsets)[p].amplitude);
    }
    auto same = [](const std::vector<StoredPeak>& got, const std::vector<StoredPeak>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].phase, want[i].phase);
            EXPECT_EQ(got[i].position, want[i].position);
            EXPECT_EQ(got[i].angle, want[i].angle);
            EXPECT_EQ(got[i].size, want[i].size);
        }
    };
    same(store->Peaks(first.row.id), m.peaks);

    // A duplicate adds no peaks; an error row and a row of no peaks have none.
    EXPECT_FALSE(store->Insert(m).created);
    same(store->Peaks(first.row.id), m.peaks);
    NewMeasurement later = Classified(Asset("T1"), "later", 2000);
    later.peaks = {{2, 5, 90.0, 3}};
    const int64_t laterId = store->Insert(later).row.id;
    NewMeasurement bad;
    bad.asset = Asset("T1");
    bad.timeMs = 3000;
    bad.sha256 = Sha256Hex("bad");
    bad.error = "truncated";
    const MeasurementRow badRow = store->Insert(bad).row;
    EXPECT_FALSE(badRow.offsets.has_value());
    EXPECT_TRUE(store->Peaks(badRow.id).empty());
    EXPECT_TRUE(store->Peaks(999999).empty());

    // The newest measurements' peaks, for the accumulated pattern.
    EXPECT_EQ(store->RecentPeaks(Asset("T1"), 1).size(), 0u);  // the error row
    EXPECT_EQ(store->RecentPeaks(Asset("T1"), 2).size(), 1u);
    EXPECT_EQ(store->RecentPeaks(Asset("T1"), 3).size(), 4u);
    EXPECT_TRUE(store->RecentPeaks(Asset("none"), 3).empty());
    EXPECT_THROW(store->RecentPeaks(Asset("T1"), 0), std::invalid_argument);
    // A visitor that fails leaves the connection fit for the next call.
    EXPECT_THROW(store->VisitRecentPeaks(Asset("T1"), 3, [](const StoredPeak&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(store->RecentPeaks(Asset("T1"), 3).size(), 4u);

    // Bad peaks are refused before anything is written.
    for (const StoredPeak& k : {StoredPeak{0, 1, 0.0, 0}, StoredPeak{4, 1, 0.0, 0}, StoredPeak{1, 1, 360.0, 0},
                                StoredPeak{1, 1, -0.5, 0}, StoredPeak{1, 1, 0.0, 40000}}) {
        NewMeasurement w = Classified(Asset("T1"), "refused", 4000);
        w.peaks = {k};
        EXPECT_THROW(store->Insert(w), std::invalid_argument);
    }
    bad.sha256 = Sha256Hex("bad with peaks");
    bad.peaks = {{1, 1, 0.0, 0}};
    EXPECT_THROW(store->Insert(bad), std::invalid_argument);
    EXPECT_EQ(store->Measurements(Q(Asset("T1"))).size(), 3u);
    EXPECT_EQ(laterId, store->Find(laterId)->id);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"), BackendName);

TEST(SqliteStore, MigratesAStoreOfAnOlderSchema)
{
    ScratchDir dir;
    const std::string path = (dir.Path() / "old.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto run = [db](const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    };
    // A store as the first two schema steps left it, with one row.
    run("CREATE TABLE schema_version (version INTEGER NOT NULL)");
    for (int step = 1; step <= 2; ++step) {
        for (const std::string& sql : detail::SchemaStep(detail::Dialect::Sqlite, step)) {
            run(sql);
        }
        run("INSERT INTO schema_version (version) VALUES (" + std::to_string(step) + ")");
    }
    std::string insert = "INSERT INTO assets (name) VALUES ('T1'); INSERT INTO measurements (asset_id, time_ms, "
                         "name, sha256, result, error";
    std::string values = "VALUES (1, 5, 'old.npy', '" + Sha256Hex("old") + "', 0.5, NULL";
    for (const std::string& c : detail::FeatureColumns()) {
        insert += ", " + c;
        values += ", 1";
    }
    run(insert + ", ingested_ms) " + values + ", 6)");
    sqlite3_close(db);

    auto store = Store::Open(ParseStoreUrl(path));
    EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
    const std::optional<MeasurementRow> old = store->FindByHash("T1", Sha256Hex("old"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->result, 0.5f);
    EXPECT_EQ(old->cycles, 1u);
    EXPECT_FALSE(old->offsets.has_value());
    EXPECT_TRUE(store->Peaks(old->id).empty());
    NewMeasurement m = Classified("T1", "new", 7);
    m.offsets = std::array<PhaseOffset, 3>{};
    m.peaks = {{1, 2, 3.0, 4}};
    EXPECT_EQ(store->Peaks(store->Insert(m).row.id).size(), 1u);
}

TEST(SqliteStore, UsesWalWithFullSyncAndRefusesANewerSchema)
{
    ScratchDir dir;
    const std::string path = (dir.Path() / "s.db").string();
    Store::Open(ParseStoreUrl(path));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto scalar = [db](const char* sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
        std::string v;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)) {
            v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        sqlite3_finalize(s);
        return v;
    };
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");  // kept in the file
    EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_version"), std::to_string(kSchemaVersion));
    scalar("INSERT INTO schema_version (version) VALUES (99)");
    sqlite3_close(db);
    try {
        Store::Open(ParseStoreUrl("sqlite:" + path));
        FAIL() << "opened a store of a newer schema";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Store::Open(ParseStoreUrl((dir.Path() / "no" / "such" / "dir.db").string())), StoreError);
}

TEST(PostgresStore, UnreachableServerIsAStoreError)
{
    // Port 1 of loopback: nothing listens there.
    EXPECT_THROW(Store::Open(ParseStoreUrl("postgresql://korvane@127.0.0.1:1/postgres?connect_timeout=2")),
                 StoreError);
}

}  // namespace
}  // namespace Korvane::service::test
