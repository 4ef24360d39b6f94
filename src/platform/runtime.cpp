/*
 * Puts work on two thread pools created on first use and passes failures through one guard, so
 * plain work and coroutines report exceptions the same way. The pools are separate so that
 * blocking jobs can't use up the threads that run coroutines and timers.
 */
#include "platform/runtime.h"

#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/panic.h"

namespace talvane::runtime {
namespace {

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(8);
  return pool;
}

void run_logged(const std::function<void()>& work) { run_guarded(work); }

}  // namespace

asio::thread_pool& workers() {
  static asio::thread_pool pool(4);
  return pool;
}

void spawn(std::function<Task()> task) {
  asio::co_spawn(asio::make_strand(workers()), std::move(task),
                 [](std::exception_ptr error) {
                   if (!error) return;
                   // The exception arrives as a pointer, so it is thrown again inside the guard to
                   // be handled like one from plain work.
                   run_logged([&] { std::rethrow_exception(error); });
                 });
}

void post(std::function<void()> work) {
  asio::post(workers(), [work = std::move(work)] { run_logged(work); });
}

void spawn_blocking(std::function<void()> work) {
  asio::post(blocking_pool(), [work = std::move(work)] { run_logged(work); });
}

Task sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace talvane::runtime
