#include "work_pool.h"

#include <algorithm>
#include <stdexcept>

namespace Korvane::service {

WorkPool::WorkPool(size_t threads, size_t queueLimit) : mQueueLimit(queueLimit)
{
    if (queueLimit == 0) {
        throw std::invalid_argument("the work queue needs room for at least one task");
    }
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    try {
        for (size_t i = 0; i < threads; ++i) {
            mWorkers.emplace_back([this] { Run(); });
        }
    } catch (...) {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        for (std::thread& t : mWorkers) {
            t.join();
        }
        throw;
    }
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    for (std::thread& t : mWorkers) {
        t.join();
    }
}

bool WorkPool::TrySubmit(std::function<void()> task)
{
    {
        std::lock_guard lock(mMutex);
        if (mStopping || mQueue.size() >= mQueueLimit) {
            return false;
        }
        mQueue.push_back(std::move(task));
    }
    mWake.notify_one();
    return true;
}

void WorkPool::Run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mMutex);
            mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mQueue.empty()) {
                return;
            }
            task = std::move(mQueue.front());
            mQueue.pop_front();
        }
        task();
    }
}

}  // namespace Korvane::service
