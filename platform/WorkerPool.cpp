#include "WorkerPool.h"

#include "platform/ScopeGuard.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <sched.h>

namespace platform {

unsigned coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threadsFor(std::size_t count, const OrderedRunOptions &options) {
  if (count == 0) return 0;
  const std::size_t perThread = std::max<std::size_t>(options.jobsPerThread, 1);
  const std::size_t wanted = (count + perThread - 1) / perThread;
  const unsigned most = options.maxThreads ? options.maxThreads : coreCount();
  return static_cast<unsigned>(std::min<std::size_t>(wanted, most));
}

namespace detail {

bool runInOrder(std::size_t count, const std::function<void(std::size_t)> &run,
                const std::function<bool(std::size_t)> &deliver, const std::function<bool()> &idle,
                const OrderedRunOptions &options) {
  std::mutex mutex;
  std::condition_variable workAllowed; // a job may start: the caller took a result, or stop
  std::condition_variable resultDone;
  std::vector<char> done(count, 0);
  std::vector<std::exception_ptr> errors(count);
  std::size_t next = 0;      // the next job to start
  std::size_t delivered = 0; // results handed to the caller
  bool stop = false;

  auto mayStart = [&] {
    return stop || next >= count || options.maxAhead == 0 || next < delivered + options.maxAhead;
  };
  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      workAllowed.wait(lock, mayStart);
      if (stop || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      try {
        run(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
      lock.lock();
      done[i] = 1;
      if (i == delivered) resultDone.notify_one();
    }
  };

  std::vector<std::thread> workers;
  // Stops and joins the workers however the caller leaves, an exception included.
  const ScopeGuard joiner([&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    workAllowed.notify_all();
    for (auto &t : workers)
      t.join();
  });
  // Without an idle callback the caller has nothing else to do while it waits: it runs jobs
  // too, and counts as one of the threads (one thread is the caller alone). With one, it stays
  // free for the idle callback and for delivering.
  const bool callerWorks = !idle;
  const unsigned threads = threadsFor(count, options);
  const unsigned started = callerWorks && threads > 0 ? threads - 1 : threads;
  workers.reserve(started);
  for (unsigned t = 0; t < started; ++t)
    workers.emplace_back(work);

  for (std::size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex);
      auto ready = [&] { return done[i] != 0; };
      while (!ready()) {
        if (callerWorks && next < count && mayStart()) {
          const std::size_t j = next++;
          lock.unlock();
          try {
            run(j);
          } catch (...) {
            errors[j] = std::current_exception();
          }
          lock.lock();
          done[j] = 1;
          continue;
        }
        if (!idle) {
          resultDone.wait(lock, ready);
          break;
        }
        if (resultDone.wait_for(lock, options.idleInterval, ready)) break;
        lock.unlock();
        const bool goOn = idle();
        lock.lock();
        if (!goOn) return false;
      }
      if (errors[i]) {
        std::exception_ptr error = errors[i];
        lock.unlock();
        std::rethrow_exception(error); // the joiner stops the workers first
      }
    }
    const bool goOn = deliver(i);
    {
      std::lock_guard lock(mutex);
      delivered = i + 1;
    }
    if (options.maxAhead) workAllowed.notify_all();
    if (!goOn) return false;
  }
  return true;
}

} // namespace detail
} // namespace platform
