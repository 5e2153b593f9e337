#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "content_hash.h"
#include "phase_fields.h"
#include "store.h"
#include "store_backends.h"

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

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"), BackendName);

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
