#include "WorkerPool.h"

#include "platform/ScopeGuard.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <sched.h>

namespace platform {

unsigned coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void keepAllocatorHeadroom() {
  ::mallopt(M_TOP_PAD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

unsigned threadsFor(std::size_t count, const OrderedRunOptions &options) {
  if (count == 0) return 0;
  const std::size_t perThread = std::max<std::size_t>(options.jobsPerThread, 1);
  const std::size_t wanted = (count + perThread - 1) / perThread;
  const unsigned most = options.maxThreads ? options.maxThreads : coreCount();
  return static_cast<unsigned>(std::min<std::size_t>(wanted, most));
}

namespace {

// Threads kept for the runs to come: starting and ending a dozen threads for every run costs
// more than a short run itself. A task handed over starts at once, on a thread waiting for work
// or, when none is, on a new one that is kept afterwards, so that a run inside a job (or runs
// from several threads) never waits for another to end. Never destroyed: the threads wait on
// it until the process ends.
class KeptThreads {
public:
  static KeptThreads &instance() {
    static KeptThreads *threads = new KeptThreads;
    return *threads;
  }
  // Runs `copies` of `task`, each on a thread of its own: a thread is started for each task no
  // waiting thread takes, and the waiting threads are woken in one call.
  void start(const std::function<void()> &task, unsigned copies = 1) {
    std::lock_guard lock(mutex_);
    bool wake = false;
    for (unsigned i = 0; i < copies; ++i) {
      tasks_.push_back(task);
      if (waiting_ >= tasks_.size())
        wake = true;
      else
        std::thread([this] { serve(); }).detach();
    }
    if (wake) copies == 1 ? wake_.notify_one() : wake_.notify_all();
  }

private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++waiting_;
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      --waiting_;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t waiting_ = 0;
};

} // namespace

void startWorkerThreads() {
  // A task given while no thread waits starts one; each task holds its thread until all have
  // one, so that every thread is started, and then they wait for the runs to come.
  const unsigned threads = coreCount();
  auto started = std::make_shared<std::latch>(threads);
  KeptThreads::instance().start([started] { started->arrive_and_wait(); }, threads);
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
    if (options.privateDescriptors) ::unshare(CLONE_FILES); // else the shared table serves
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

  // The workers run on kept threads, except those that need descriptor tables of their own,
  // which end with the run.
  std::vector<std::thread> workers;
  std::size_t working = 0; // workers on kept threads not yet returned
  std::condition_variable workerDone;
  // Stops the workers and waits for them however the caller leaves, an exception included.
  const ScopeGuard joiner([&] {
    std::unique_lock lock(mutex);
    stop = true;
    workAllowed.notify_all();
    workerDone.wait(lock, [&] { return working == 0; });
    lock.unlock();
    for (auto &t : workers)
      t.join();
  });
  // Without an idle callback the caller has nothing else to do while it waits: it runs jobs
  // too, and counts as one of the threads (one thread is the caller alone). With one, it stays
  // free for the idle callback and for delivering.
  const bool callerWorks = !idle;
  const unsigned threads = threadsFor(count, options);
  const unsigned started = callerWorks && threads > 0 ? threads - 1 : threads;
  if (options.privateDescriptors) {
    workers.reserve(started);
    for (unsigned t = 0; t < started; ++t)
      workers.emplace_back(work);
  } else {
    {
      std::lock_guard lock(mutex);
      working = started;
    }
    KeptThreads::instance().start(
        [&] {
          work();
          std::lock_guard lock(mutex);
          if (--working == 0) workerDone.notify_all();
        },
        started);
  }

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
    // Waiting workers are woken once an eighth of the room ahead is free, not at every result.
    if (options.maxAhead && (i + 1) % std::max<std::size_t>(1, options.maxAhead / 8) == 0)
      workAllowed.notify_all();
    if (!goOn) return false;
  }
  return true;
}

} // namespace detail
} // namespace platform
