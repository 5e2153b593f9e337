// A fixed set of worker threads with a bounded queue that refuses work
// instead of growing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Korvane::service {

/// Runs tasks on `threads` workers; at most `queueLimit` tasks wait for a
/// worker. TrySubmit refuses a task when the queue is full, so a burst is
/// answered (503) rather than buffered without limit. The destructor runs
/// the tasks already queued, then joins the workers.
///
///     WorkPool pool(4, 16);
///     if (!pool.TrySubmit([] { Work(); })) { /* busy */ }
class WorkPool {
public:
    /// `threads` 0 means one per core. Throws std::invalid_argument for a
    /// queueLimit of 0, std::system_error when a thread cannot start.
    WorkPool(size_t threads, size_t queueLimit);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    /// Queues `task` unless the queue holds queueLimit tasks. A task must not throw.
    bool TrySubmit(std::function<void()> task);

    size_t Threads() const { return mWorkers.size(); }

private:
    void Run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mQueue;
    size_t mQueueLimit;
    bool mStopping = false;
    std::vector<std::thread> mWorkers;
};

}  // namespace Korvane::service
