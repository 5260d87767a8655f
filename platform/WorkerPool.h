#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Jobs on worker threads whose results reach the caller in index order.
namespace platform {

// The cores this process may run on; at least 1.
unsigned coreCount();

// Lets the allocator keep the memory it grew for the worker threads' many small allocations
// instead of giving it back and growing it again at once: each give-back and growth takes the
// process's address-space lock, on which the threads then wait. Called once, at start-up.
void keepAllocatorHeadroom();

// Starts the threads that runs keep, one per core, now, so that the first run does not wait
// for them to start. For a program that knows work will come (the window, once it is up).
void startWorkerThreads();

struct OrderedRunOptions {
  // At most ceil(count / jobsPerThread) threads: a small batch starts no thread it cannot keep
  // busy.
  std::size_t jobsPerThread = 1;
  // At most this many threads; 0: one per core.
  unsigned maxThreads = 0;
  // At most this many results finished ahead of the one the caller is waiting for (0: no
  // limit), for jobs whose results are large (a converted file).
  std::size_t maxAhead = 0;
  // While the caller waits for a result, `idle` runs this often.
  std::chrono::milliseconds idleInterval{20};
  // Each worker thread opens and closes files in a descriptor table of its own (a copy of the
  // process's), so that threads opening many files do not wait on one another's table lock.
  // Only for jobs that use no descriptor another thread opens meanwhile, and keep none open.
  bool privateDescriptors = false;
};

// The number of threads RunInOrder starts for `count` jobs.
unsigned threadsFor(std::size_t count, const OrderedRunOptions &options);

namespace detail {
// RunInOrder's scheduling, apart from the type of the results: run(i) makes and keeps result i
// on a worker thread, deliver(i) hands it over on the calling thread.
bool runInOrder(std::size_t count, const std::function<void(std::size_t)> &run,
                const std::function<bool(std::size_t)> &deliver, const std::function<bool()> &idle,
                const OrderedRunOptions &options);
} // namespace detail

// Runs job(i) for every i in [0, count) on worker threads and calls deliver(i, result) on the
// calling thread in index order, each as soon as it and every one before it are done; idle()
// runs on the calling thread while it waits. Without `idle` the calling thread runs jobs too
// while it waits, as one of the threads. When deliver or idle returns false the run stops:
// jobs not started do not run, the jobs running finish, and their results are dropped. An
// exception from a job is thrown on the calling thread when its turn comes, after the workers
// have stopped, and so is one from deliver or idle. True when every result was delivered.
template <typename Result, typename Job, typename Deliver>
bool RunInOrder(std::size_t count, Job &&job, Deliver &&deliver,
                const OrderedRunOptions &options = {}, const std::function<bool()> &idle = {}) {
  std::vector<std::optional<Result>> results(count);
  return detail::runInOrder(
      count, [&](std::size_t i) { results[i].emplace(job(i)); },
      [&](std::size_t i) {
        Result result = std::move(*results[i]);
        results[i].reset();
        return deliver(i, std::move(result));
      },
      idle, options);
}

} // namespace platform
