// Runs the blocks of one call on threads started for that call only.
//
// Threads live for one call, so nothing outlives it: no pool to restart in
// a forked child (data loaders fork their workers), nothing to shut down at
// exit. A call that pays for threads at all is large enough that starting
// them (tens of microseconds) is lost in its time.
#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

// Calls work(0) .. work(blocks - 1), each once, block 0 on the calling
// thread and each other block on a thread of its own, and returns when all
// are done. If any throws, the exception of the lowest such block is
// rethrown after all have finished.
template <class Work>
void run_blocks(std::size_t blocks, Work&& work) {
    if (blocks <= 1) {
        if (blocks == 1) work(std::size_t{0});
        return;
    }
    std::vector<std::exception_ptr> failures(blocks);
    auto guarded = [&](std::size_t block) noexcept {
        try {
            work(block);
        } catch (...) {
            failures[block] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(blocks - 1);
        // A thread that cannot start leaves its block to the calling thread.
        std::size_t started = 1;
        try {
            for (; started < blocks; ++started) threads.emplace_back(guarded, started);
        } catch (const std::system_error&) {
        }
        guarded(0);
        for (std::size_t block = started; block < blocks; ++block) guarded(block);
    }  // joined here
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace korvane
