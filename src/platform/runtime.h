// The asynchronous runtime: a pool of worker threads for tasks (short
// pieces of work and coroutines that wait on timers), and a separate pool
// for blocking work. Runs beside the desktop event loop; started on first
// use and kept for the life of the process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace talvane::runtime {

// A task body that may wait with `co_await sleep_for(...)`.
using Task = asio::awaitable<void>;

// Starts a task on the worker pool, on a strand of its own (its timers and
// steps never run at the same time). An exception escaping it is logged as
// a panic of that task alone. Never awaited.
void spawn(std::function<Task()> task);

// Runs `work` once on the worker pool.
void post(std::function<void()> work);

// Runs `work` once on the blocking pool (recognition, file work).
void spawn_blocking(std::function<void()> work);

// Waits inside a task without holding a thread.
Task sleep_for(std::chrono::steady_clock::duration duration);

asio::thread_pool& workers();

}  // namespace talvane::runtime
