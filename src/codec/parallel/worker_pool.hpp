// The codec's own threads: started on first use, parked between calls.
//
// Starting a thread per call cost about 70 us on a virtual machine here
// (the new stack's mappings make the kernel interrupt every core the
// process runs on), more than a calm 4-Mpixel mask takes to decode; a
// parked thread is woken for a few microseconds of the caller's time.
//
// A forked child has none of its parent's threads (data loaders fork their
// workers): the pool belongs to the process that started it, and a child
// starts its own on first use, never touching the parent's, whose lock a
// thread that no longer exists may hold.
#pragma once

#include <cstddef>
#include <functional>

namespace korvane {

// Hands `task` to up to `helpers` parked threads of the pool, starting
// threads as needed up to the pool's limit, and returns at once. Each
// thread that takes it calls task() once, whenever it gets a core; the
// task must stay valid until then (hold what it needs by shared pointer).
// Returns how many threads were given the task, fewer than asked for if
// threads could not be started.
std::size_t hand_to_pool(std::size_t helpers, const std::function<void()>& task) noexcept;

}  // namespace korvane
