#include "classify_in_order.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "Korvane.h"
#include "error.h"

namespace Korvane::io {

namespace {

// The library's text of a worker thread: not wanted in a batch.
struct DropText : Korvane::TextSink {
    void Write(std::string_view) override {}
};

}  // namespace

void ClassifyInOrder(const BatchWork& work)
{
    if (work.count == 0) {
        return;
    }
    const auto jobs = static_cast<unsigned>(
        std::clamp<size_t>(work.jobs, 1, std::min<size_t>(work.count, std::numeric_limits<unsigned>::max())));
    // Finished rows wait here for their turn; a worker that would run further
    // ahead of the writer than this waits instead.
    const size_t window = std::max<size_t>(4 * static_cast<size_t>(jobs), 16);
    struct Slot {
        bool ready = false;
        BatchOutcome outcome;
    };
    const size_t half = window / 2;
    std::vector<Slot> slots(window);
    std::mutex lock;
    std::condition_variable rowReady;
    std::condition_variable slotFree;
    size_t claimed = 0;
    size_t taken = 0;
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    size_t awaitedRow = kNone;  // the row the writer sleeps for
    bool stop = false;
    std::exception_ptr failure;

    const auto measure = [&](size_t i, PhaseBuffers& buffers) {
        Classified c;
        try {
            const PhaseViews phases = work.load(i, buffers);
            c = work.cycles != 0 ? ClassifyResolved(phases, work.positions, work.cycles)
                                 : ClassifyPhases(phases, work.positions);
        } catch (const InputError& e) {
            c.error = e.File() + ": " + e.what();
        } catch (const std::bad_alloc&) {
            c.error = "not enough memory";
        } catch (const std::exception& e) {
            c.error = e.what();
        }
        return c;
    };

    const auto worker = [&] {
        DropText drop;
        Korvane::ScopedTextSink guard(drop);
        PhaseBuffers buffers;  // reused from one measurement to the next
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lk(lock);
                // A worker that finds every slot taken sleeps until half of
                // them are free again, so that one wake-up lets it claim
                // several measurements, not one per row written.
                if (!stop && claimed < work.count && claimed >= taken + window) {
                    slotFree.wait(lk, [&] { return stop || claimed >= work.count || claimed + half <= taken + window; });
                }
                if (stop || claimed >= work.count) {
                    return;
                }
                i = claimed++;
            }
            BatchOutcome out;
            try {
                Classified c = measure(i, buffers);
                out.index = i;
                out.ok = c.ok;
                out.result = c.result;
                out.error = c.error;
                out.line = work.format(i, c);
                if (work.formatPeaks) {
                    out.peakLines = work.formatPeaks(i, c);
                }
                out.peaks = std::move(c.peaks);
            } catch (...) {
                std::lock_guard<std::mutex> lk(lock);
                if (!failure) {
                    failure = std::current_exception();
                }
                stop = true;
                rowReady.notify_all();
                slotFree.notify_all();
                return;
            }
            bool awaited = false;
            {
                std::lock_guard<std::mutex> lk(lock);
                slots[i % window].outcome = std::move(out);
                slots[i % window].ready = true;
                awaited = i == awaitedRow;
            }
            // The writer waits for one row only: other rows wake nobody.
            if (awaited) {
                rowReady.notify_one();
            }
        }
    };

    std::vector<std::thread> threads;
    const auto stopAndJoin = [&] {
        {
            std::lock_guard<std::mutex> lk(lock);
            stop = true;
        }
        slotFree.notify_all();
        for (std::thread& t : threads) {
            t.join();
        }
    };
    try {
        threads.reserve(jobs);
        for (unsigned t = 0; t < jobs; ++t) {
            threads.emplace_back(worker);
        }
    } catch (...) {
        stopAndJoin();
        throw;
    }

    std::exception_ptr emitFailure;
    for (size_t next = 0; next < work.count; ++next) {
        BatchOutcome out;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lk(lock);
            Slot& slot = slots[next % window];
            if (!slot.ready && !stop) {
                awaitedRow = next;
                rowReady.wait(lk, [&] { return stop || slot.ready; });
                awaitedRow = kNone;
            }
            if (!slot.ready) {
                break;  // a worker failed
            }
            out = std::move(slot.outcome);
            slot.ready = false;
            taken = next + 1;
            wake = claimed + half <= taken + window;
        }
        // Sleeping workers wait for half the slots to be free. No wake-up is
        // lost: a worker sleeps only after seeing every slot taken under the
        // lock, and this notify follows every row taken while half are free.
        // With nobody asleep it costs no system call.
        if (wake) {
            slotFree.notify_all();
        }
        try {
            work.emit(std::move(out));
        } catch (...) {
            emitFailure = std::current_exception();
            break;
        }
    }
    stopAndJoin();
    if (emitFailure) {
        std::rethrow_exception(emitFailure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace Korvane::io
