// The batch core from memory: input order whatever order the workers finish
// in, a bounded number of rows waiting, results equal to one classification
// on the calling thread, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "classify_in_order.h"
#include "error.h"
#include "result_rows.h"
#include "capture_stdout.h"
#include "demo_measurement.h"

namespace {

using Korvane::io::BatchOutcome;
using Korvane::io::BatchWork;
using Korvane::io::Classified;
using Korvane::io::PhaseBuffers;
using Korvane::io::PhaseViews;

using Phases = std::array<std::vector<int8_t>, 3>;

// The name of file i ("f7"), built so that GCC 12 sees no overlapping copy.
std::string FileName(size_t i)
{
    std::string name = "f";
    name += std::to_string(i);
    return name;
}

PhaseViews Views(const Phases& m)
{
    return {m[0], m[1], m[2]};
}

TEST(BatchCoreTest, RowsComeInInputOrderWithFewWaiting)
{
    constexpr size_t kCount = 300;
    constexpr unsigned kJobs = 8;
    const Phases tiny = {std::vector<int8_t>(1000, 1), std::vector<int8_t>(1000, 2), std::vector<int8_t>(1000, 3)};
    std::atomic<size_t> emitted{0};
    std::atomic<size_t> mostAhead{0};
    std::mutex idsLock;
    std::set<std::thread::id> ids;

    BatchWork work;
    work.count = kCount;
    work.jobs = kJobs;
    work.load = [&](size_t i, PhaseBuffers&) {
        {
            std::lock_guard<std::mutex> lk(idsLock);
            ids.insert(std::this_thread::get_id());
        }
        // The first kJobs measurements wait (a bounded while) until every
        // worker has one, so that each worker runs on a loaded machine too,
        // where a late thread could otherwise find the work all taken.
        for (int wait = 0; i < kJobs && wait < 10000; ++wait) {
            {
                std::lock_guard<std::mutex> lk(idsLock);
                if (ids.size() >= kJobs) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const size_t ahead = i - std::min(i, emitted.load());
        size_t most = mostAhead.load();
        while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
        }
        // The first measurement is slow, and some later ones: the others run ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 100 : i % 7 == 0 ? 2 : 0));
        return Views(tiny);
    };
    work.format = [](size_t i, const Classified& c) { return std::to_string(i) + ":" + std::to_string(c.result); };
    std::vector<size_t> order;
    work.emit = [&](BatchOutcome&& outcome) {
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.result, -1.0f);
        EXPECT_EQ(outcome.line, std::to_string(outcome.index) + ":" + std::to_string(-1.0f));
        order.push_back(outcome.index);
        emitted = order.size();
    };
    korvane_test::StdoutCapture capture;
    Korvane::io::ClassifyInOrder(work);
    EXPECT_EQ(capture.Text(), "");  // the library's text went to the workers' sinks

    std::vector<size_t> expected(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(ids.size(), kJobs);
    // While the first one is slow the others stop once 4 rows per worker
    // wait (one more may start while the writer hands a row on).
    EXPECT_GE(mostAhead.load(), 4 * kJobs - kJobs);
    EXPECT_LE(mostAhead.load(), 4 * kJobs);
}

TEST(BatchCoreTest, ResultsEqualOneClassificationOnTheCallingThread)
{
    std::vector<Phases> set;
    for (const uint32_t samples : {800000u, 200000u, 60000u, 100000u, 19999u}) {
        set.push_back(Korvane::io::MakeDemoMeasurement(samples));
    }
    std::vector<std::string> expected;
    {
        korvane_test::StdoutCapture capture;
        for (size_t i = 0; i < set.size(); ++i) {
            expected.push_back(Korvane::io::JsonlRow(std::to_string(i), Korvane::io::ClassifyPhases(Views(set[i]), true), true));
        }
        EXPECT_NE(capture.Text(), "");  // here the text went to standard output
    }
    for (const unsigned jobs : {1u, 3u, 8u}) {
        BatchWork work;
        work.count = set.size();
        work.jobs = jobs;
        work.positions = true;
        work.load = [&](size_t i, PhaseBuffers& buffers) {
            Korvane::io::PhaseViews views;  // as a file reader fills the worker's buffers
            for (size_t p = 0; p < 3; ++p) {
                const std::span<int8_t> room = buffers[p].Resize(set[i][p].size());
                std::copy(set[i][p].begin(), set[i][p].end(), room.begin());
                views[p] = room;
            }
            return views;
        };
        work.format = [](size_t i, const Classified& c) { return Korvane::io::JsonlRow(std::to_string(i), c, true); };
        std::vector<std::string> lines;
        work.emit = [&](BatchOutcome&& outcome) { lines.push_back(outcome.line); };
        Korvane::io::ClassifyInOrder(work);
        EXPECT_EQ(lines, expected) << jobs << " jobs";
    }
}

TEST(BatchCoreTest, FailuresBecomeRowsAndAFailingWriterStopsTheBatch)
{
    const Phases tiny = {std::vector<int8_t>(10), std::vector<int8_t>(10), std::vector<int8_t>(10)};
    const Phases unequal = {std::vector<int8_t>(10), std::vector<int8_t>(11), std::vector<int8_t>(10)};
    BatchWork work;
    work.count = 200;
    work.jobs = 4;
    work.load = [&](size_t i, PhaseBuffers&) -> PhaseViews {
        switch (i % 4) {
        case 1:
            throw Korvane::io::InputError(FileName(i), "broken");
        case 2:
            throw std::bad_alloc();
        case 3:
            return Views(unequal);
        default:
            return Views(tiny);
        }
    };
    work.format = [](size_t, const Classified& c) { return c.ok ? std::string("ok") : c.error; };
    std::vector<BatchOutcome> outcomes;
    work.emit = [&](BatchOutcome&& outcome) { outcomes.push_back(std::move(outcome)); };
    Korvane::io::ClassifyInOrder(work);
    ASSERT_EQ(outcomes.size(), 200u);
    for (size_t i = 0; i < 8; ++i) {
        const BatchOutcome& o = outcomes[i];
        EXPECT_EQ(o.index, i);
        EXPECT_EQ(o.ok, i % 4 == 0) << i;
        const std::string error[] = {"", FileName(i) + ": broken", "not enough memory",
                                     "phases of unequal length"};
        EXPECT_EQ(o.error, error[i % 4]);
        EXPECT_EQ(o.line, i % 4 == 0 ? "ok" : error[i % 4]);
    }

    // A writer that fails (a full disk) ends the batch with its exception:
    // no row after it, every worker joined.
    outcomes.clear();
    work.emit = [&](BatchOutcome&& outcome) {
        if (outcome.index == 10) {
            throw std::runtime_error("disk full");
        }
        outcomes.push_back(std::move(outcome));
    };
    EXPECT_THROW(Korvane::io::ClassifyInOrder(work), std::runtime_error);
    EXPECT_EQ(outcomes.size(), 10u);

    // So does a row that cannot be formatted.
    size_t emitted = 0;
    work.emit = [&](BatchOutcome&&) { ++emitted; };
    work.format = [](size_t i, const Classified&) -> std::string {
        if (i == 50) {
            throw std::logic_error("cannot format");
        }
        return "";
    };
    EXPECT_THROW(Korvane::io::ClassifyInOrder(work), std::logic_error);
    EXPECT_LE(emitted, 50u);
}

}  // namespace
