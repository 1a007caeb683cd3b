#include "codec/parallel/worker_pool.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "codec/parallel/thread_budget.hpp"

namespace korvane {

namespace {

class WorkerPool {
public:
    explicit WorkerPool(pid_t owner) noexcept : owner_(owner) {}

    pid_t owner() const noexcept { return owner_; }

    std::size_t hand_out(std::size_t helpers, const std::function<void()>& task) noexcept {
        std::size_t given = 0;
        try {
            const std::lock_guard lock(mutex_);
            while (workers_ < helpers && workers_ < kMaxThreads - 1) {
                std::thread([this] { serve(); }).detach();
                ++workers_;
            }
            for (; given < helpers && given < workers_; ++given) tasks_.push_back(task);
        } catch (const std::exception&) {
            // Out of threads or memory: the caller does the rest itself.
        }
        if (given == 1) {
            wake_.notify_one();
        } else if (given > 1) {
            wake_.notify_all();
        }
        return given;
    }

private:
    [[noreturn]] void serve() noexcept {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    const pid_t owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::size_t workers_ = 0;
};

// The pool of this process. Never destroyed: its threads stay parked until
// the process ends. Chosen without a lock, which a forked child could find
// held by a thread it does not have: a child sees its parent's pool, not
// its own, and replaces it, leaving the parent's copy as it is.
WorkerPool& this_process_pool() {
    static std::atomic<WorkerPool*> current = nullptr;
    const pid_t self = getpid();
    WorkerPool* pool = current.load(std::memory_order_acquire);
    while (pool == nullptr || pool->owner() != self) {
        auto fresh = std::make_unique<WorkerPool>(self);
        if (current.compare_exchange_strong(pool, fresh.get(), std::memory_order_acq_rel)) {
            return *fresh.release();  // lives as long as the process
        }
        // Another thread chose first; `pool` now holds its choice.
    }
    return *pool;
}

}  // namespace

std::size_t hand_to_pool(std::size_t helpers, const std::function<void()>& task) noexcept {
    if (helpers == 0) return 0;
    try {
        return this_process_pool().hand_out(helpers, task);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace korvane
