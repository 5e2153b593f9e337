#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "classification.h"
#include "demo_measurement.h"
#include "formats.h"
#include "ingestor.h"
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

INSTANTIATE_TEST_SUITE_P(Backends, IngestTest, ::testing::Values("sqlite", "postgres"), BackendName);

}  // namespace
}  // namespace Korvane::service::test
