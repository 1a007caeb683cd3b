// Runs the blocks of one call on threads started for that call only.
//
// Threads live for one call, so nothing outlives it: no pool to restart in
// a forked child (data loaders fork their workers), nothing to shut down at
// exit. A call that pays for threads at all is large enough that starting
// them (tens of microseconds) is lost in its time.
//
// The blocks are claimed in order by whichever thread is free, the calling
// thread included, rather than dealt out in advance: a started thread may
// get a core only much later (a virtual machine wakes an idle core in about
// 0.1 ms), and the calling thread then takes the blocks it has not reached,
// so that a late thread never makes the call slower than one thread would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

// Calls work(0) .. work(blocks - 1), each once, on the calling thread and
// up to threads - 1 threads of its own, each taking the next block not yet
// taken, and returns when all are done. If any throws, the exception of the
// lowest such block is rethrown after all have finished.
template <class Work>
void run_blocks(std::size_t blocks, unsigned threads, Work&& work) {
    const std::size_t helpers = std::min<std::size_t>(threads, blocks) - (blocks > 0 ? 1 : 0);
    if (helpers == 0) {
        for (std::size_t block = 0; block < blocks; ++block) work(block);
        return;
    }
    std::vector<std::exception_ptr> failures(blocks);
    std::atomic<std::size_t> next = 0;
    auto take_blocks = [&]() noexcept {
        for (std::size_t block = next++; block < blocks; block = next++) {
            try {
                work(block);
            } catch (...) {
                failures[block] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> started;
        started.reserve(helpers);
        try {
            for (std::size_t i = 0; i < helpers; ++i) started.emplace_back(take_blocks);
        } catch (const std::system_error&) {
            // Fewer threads: the others take the blocks.
        }
        take_blocks();
    }  // joined here
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace korvane
