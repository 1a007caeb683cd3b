// Runs the blocks of one call on the calling thread and the codec's parked
// threads (worker_pool.hpp).
//
// The blocks are claimed in order by whichever thread is free, the calling
// thread included, rather than dealt out in advance, and the call waits for
// the blocks, not for the threads: a woken thread may get a core only much
// later (a virtual machine wakes an idle core in tens of microseconds). The
// calling thread then takes the blocks the late thread has not reached and
// returns; the late thread finds nothing left. So a late thread never
// makes a call much slower than one thread would be.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "codec/parallel/worker_pool.hpp"

namespace korvane {

namespace run_blocks_detail {

// What the calling thread and its helpers share. Helpers hold it by a
// shared pointer, so a helper that starts after the call returned still
// finds it; they reach `work`, which lives in the call, only through a
// block they claimed, and the call waits for every claimed block.
struct SharedBlocks {
    explicit SharedBlocks(std::size_t count) : blocks(count), failures(count) {}

    const std::size_t blocks;
    std::function<void(std::size_t)> work;
    std::vector<std::exception_ptr> failures;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};

    void take_blocks() noexcept {
        for (std::size_t block = next++; block < blocks; block = next++) {
            try {
                work(block);
            } catch (...) {
                failures[block] = std::current_exception();
            }
            if (++done == blocks) done.notify_all();
        }
    }

    void wait_for_all() noexcept {
        for (std::size_t seen = done.load(); seen != blocks; seen = done.load()) done.wait(seen);
    }
};

}  // namespace run_blocks_detail

// Calls work(0) .. work(blocks - 1), each once, on the calling thread and
// up to threads - 1 of the pool's threads, each taking the next block not yet
// taken, and returns when all are done. If any throws, the exception of the
// lowest such block is rethrown after all have finished.
template <class Work>
void run_blocks(std::size_t blocks, unsigned threads, Work&& work) {
    const std::size_t helpers = std::min<std::size_t>(threads, blocks) - (blocks > 0 ? 1 : 0);
    if (helpers == 0) {
        for (std::size_t block = 0; block < blocks; ++block) work(block);
        return;
    }
    auto shared = std::make_shared<run_blocks_detail::SharedBlocks>(blocks);
    shared->work = [&work](std::size_t block) { work(block); };
    // Threads the pool cannot give leave their blocks to the others.
    hand_to_pool(helpers, [shared] { shared->take_blocks(); });
    shared->take_blocks();
    shared->wait_for_all();
    for (const std::exception_ptr& failure : shared->failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace korvane
