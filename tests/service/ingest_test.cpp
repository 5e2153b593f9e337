#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "classification.h"
#include "demo_measurement.h"
#include "formats.h"
#include "ingestor.h"
#include "parquet_builder.h"
#include "phaseresolved.h"
#include "store_backends.h"
#include "work_pool.h"

namespace Korvane::service::test {
namespace {

TEST(WorkPool, RefusesPastItsQueueAndRunsWhatItTook)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> ran{0};
    int accepted = 0;
    {
        WorkPool pool(1, 2);
        bool started = false;
        ASSERT_TRUE(pool.TrySubmit([&] {
            std::unique_lock lock(m);
            started = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            ++ran;
        }));
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return started; });
        }
        // The one worker is held: the queue takes two, then refuses.
        for (int i = 0; i < 10 && pool.TrySubmit([&] { ++ran; }); ++i) {
            ++accepted;
        }
        EXPECT_EQ(accepted, 2);
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
    }  // the destructor runs what was queued
    EXPECT_EQ(ran.load(), 1 + accepted);
    EXPECT_THROW(WorkPool(1, 0), std::invalid_argument);
}

class IngestTest : public StoreTest {};

TEST_P(IngestTest, ClassifiesStoresAndAnswersDuplicatesFromTheStore)
{
    auto store = Open();
    const auto phases = io::MakeDemoMeasurement(30000);
    const std::string body = io::EncodeNpyMeasurement(phases);
    const io::Classified want = io::ClassifyPhases({phases[0], phases[1], phases[2]}, false);

    Ingestor ingestor(*store, {2, 4, false, {}});
    const IngestOutcome first = ingestor.Ingest({Asset("T1"), 1000, "demo.npy", body});
    ASSERT_EQ(first.status, IngestStatus::Created) << first.error;
    EXPECT_EQ(first.row->result, want.result);
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(first.row->features[p].N_C, want.features[p].N_C);
        EXPECT_EQ(first.row->features[p].AvgAbsSize, want.features[p].AvgAbsSize);
    }
    const IngestOutcome again = ingestor.Ingest({Asset("T1"), std::nullopt, "copy.npy", body});
    ASSERT_EQ(again.status, IngestStatus::Existing);
    EXPECT_EQ(again.row->id, first.row->id);
    EXPECT_EQ(again.row->name, "demo.npy");

    // Bad bodies are refused with the reader's text and store nothing ...
    const std::string truncated = body.substr(0, body.size() / 2);
    for (const std::string& bad : {truncated, std::string("hello"), std::string()}) {
        const IngestOutcome o = ingestor.Ingest({Asset("T1"), 0, "bad.npy", bad});
        EXPECT_EQ(o.status, IngestStatus::BadInput);
        EXPECT_FALSE(o.error.empty());
        EXPECT_FALSE(o.row.has_value());
    }
    EXPECT_EQ(store->Measurements({Asset("T1"), std::nullopt, std::nullopt, 10}).size(), 1u);
    EXPECT_EQ(ingestor.Ingest({"bad/name", 0, "", body}).status, IngestStatus::BadInput);
    EXPECT_EQ(ingestor.Ingest({Asset("T1"), 0, "a\nb", body}).status, IngestStatus::BadInput);

    // ... unless error rows are asked for, as the watch folder does: then
    // once, with the error.
    const IngestOutcome stored = Ingestor::Process(*store, {Asset("T1"), 0, "bad.npy", truncated}, true);
    EXPECT_EQ(stored.status, IngestStatus::BadInput);
    ASSERT_TRUE(stored.row.has_value());
    EXPECT_FALSE(stored.row->ok);
    EXPECT_EQ(stored.row->error, stored.error);
    EXPECT_NE(stored.error.find("truncated"), std::string::npos) << stored.error;
    const IngestOutcome again2 = Ingestor::Process(*store, {Asset("T1"), 0, "bad.npy", truncated}, true);
    EXPECT_EQ(again2.status, IngestStatus::Existing);
    EXPECT_EQ(again2.row->id, stored.row->id);
    EXPECT_EQ(store->Measurements({Asset("T1"), std::nullopt, std::nullopt, 10}).size(), 2u);
}

TEST_P(IngestTest, StoresThePeakTableAndPhaseOffsetsOfTheClassification)
{
    auto store = Open();
    const uint32_t n = 30 * 20000 + 777;
    const auto phases = io::MakeDemoMeasurement(n);
    const std::string body = io::EncodeNpyMeasurement(phases);
    Korvane::PhaseResolvedOptions options;
    options.cycles = 30;
    const Korvane::PhaseResolvedResult want =
        Korvane::PhaseResolved::Classify(phases[0].data(), phases[1].data(), phases[2].data(), n, options);
    ASSERT_GT(want.result, 0.0f);
    ASSERT_FALSE(want.peaks.empty());

    IngestRequest request{Asset("T1"), 1000, "demo.npy", body};
    request.cycles = 30;
    request.format = "NPY";
    const IngestOutcome out = Ingestor::Process(*store, request, false);
    ASSERT_EQ(out.status, IngestStatus::Created) << out.error;
    EXPECT_EQ(out.row->result, want.result);
    EXPECT_EQ(out.row->cycles, 30u);
    ASSERT_TRUE(out.row->offsets.has_value());
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_EQ((*out.row->offsets)[p].phi, want.reference[p].phi);
        EXPECT_EQ((*out.row->offsets)[p].amplitude, want.reference[p].amplitude);
    }
    const std::vector<StoredPeak> peaks = store->Peaks(out.row->id);
    ASSERT_EQ(peaks.size(), want.peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) {
        EXPECT_EQ(peaks[i].phase, want.peaks[i].phase);
        EXPECT_EQ(peaks[i].position, want.peaks[i].position);
        EXPECT_EQ(peaks[i].angle, want.peaks[i].angle);
        EXPECT_EQ(peaks[i].size, want.peaks[i].size);
    }

    // A format the table does not know, and no cycles: refused, nothing stored.
    for (auto [format, cycles] : {std::pair{std::string("exe"), 1u}, std::pair{std::string("../npy"), 1u},
                                  std::pair{std::string("npy"), 0u}}) {
        IngestRequest bad{Asset("T2"), 1000, "x", body};
        bad.format = format;
        bad.cycles = cycles;
        const IngestOutcome o = Ingestor::Process(*store, bad, true);
        EXPECT_EQ(o.status, IngestStatus::BadInput) << format;
        EXPECT_FALSE(o.row.has_value());
    }
    EXPECT_TRUE(store->Measurements({Asset("T2"), std::nullopt, std::nullopt, 10}).empty());
}

// A Parquet file of the phases as int8 columns, `copies` measurements of them.
std::string ParquetBody(const std::array<std::vector<int8_t>, 3>& phases, int copies)
{
    using namespace io::testing;
    FileLayout f;
    std::vector<ChunkLayout> chunks;
    const auto rows = static_cast<int32_t>(phases[0].size());
    for (int c = 0; c < 3 * copies; ++c) {
        f.columns.push_back({std::to_string(c), 1, 0, 15, 0});
        const std::vector<int32_t> v(phases[c % 3].begin(), phases[c % 3].end());
        chunks.push_back({{Pg(0, rows, 0, PlainInt32(v))}, 0, {}, {}});
    }
    f.rowGroups.push_back({rows, chunks});
    const Bytes bytes = BuildFile(f);
    return std::string(bytes.begin(), bytes.end());
}

TEST_P(IngestTest, ReadsTheOtherFormatsOfTheTableByFormat)
{
    auto store = Open();
    const uint32_t n = 30 * 20000 + 777;
    const auto phases = io::MakeDemoMeasurement(n);
    const std::string npy = io::EncodeNpyMeasurement(phases);
    const IngestOutcome fromNpy = Ingestor::Process(*store, {Asset("N"), 1000, "m.npy", npy}, false);
    ASSERT_EQ(fromNpy.status, IngestStatus::Created) << fromNpy.error;

    const std::string parquet = ParquetBody(phases, 1);
    IngestRequest request{Asset("P"), 1000, "m.parquet", parquet};
    request.format = "parquet";
    const IngestOutcome fromParquet = Ingestor::Process(*store, request, false);
    ASSERT_EQ(fromParquet.status, IngestStatus::Created) << fromParquet.error;
    EXPECT_EQ(fromParquet.row->result, fromNpy.row->result);
    EXPECT_EQ(store->Peaks(fromParquet.row->id).size(), store->Peaks(fromNpy.row->id).size());
    // Stored as its .npy: the same samples by either format are one content.
    EXPECT_EQ(fromParquet.row->sha256, fromNpy.row->sha256);
    IngestRequest again{Asset("N"), 2000, "again.parquet", parquet};
    again.format = "parquet";
    const IngestOutcome same = Ingestor::Process(*store, again, false);
    EXPECT_EQ(same.status, IngestStatus::Existing);
    EXPECT_EQ(same.row->id, fromNpy.row->id);

    // A body of two measurements, and one the reader refuses: the reader's
    // text, not the temporary file's name.
    const std::string two = ParquetBody(phases, 2);
    for (const std::string& bad : {two, parquet.substr(0, parquet.size() - 9), std::string("PAR1")}) {
        IngestRequest r{Asset("P"), 1000, "bad.parquet", bad};
        r.format = "parquet";
        const IngestOutcome o = Ingestor::Process(*store, r, false);
        EXPECT_EQ(o.status, IngestStatus::BadInput);
        EXPECT_FALSE(o.error.empty());
        EXPECT_EQ(o.error.find("korvane-ingest-"), std::string::npos) << o.error;
    }
    EXPECT_NE(Ingestor::Process(*store, {Asset("P"), 1000, "two", two, "parquet"}, false).error.find("2 measurements"),
              std::string::npos);
    EXPECT_EQ(store->Measurements({Asset("P"), std::nullopt, std::nullopt, 10}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, IngestTest, ::testing::Values("sqlite", "postgres"), BackendName);

}  // namespace
}  // namespace Korvane::service::test
