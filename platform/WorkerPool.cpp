#include "WorkerPool.h"

#include "platform/ScopeGuard.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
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

namespace {

constexpr std::size_t kNoJob = std::size_t(-1);

// The shared state of one RunInOrder: which job starts next, which results are done, how far
// the caller has taken them. Jobs are claimed and marked done without a lock, so that threads
// running short jobs do not queue on one another; the caller sleeps only while the result it
// needs is not done, and a worker wakes it only then.
class OrderedRun {
public:
  OrderedRun(std::size_t count, const std::function<void(std::size_t)> &run,
             const OrderedRunOptions &options)
      : count_(count), run_(run), options_(options), done_(count), errors_(count) {}

  // A worker: claims jobs and runs them until none is left or the run stops.
  void work() {
    if (options_.privateDescriptors) ::unshare(CLONE_FILES); // else the shared table serves
    for (std::size_t i = claim(true); i != kNoJob; i = claim(true))
      runJob(i);
  }

  // Waits until result i is done, running jobs meanwhile when `callerWorks`, else calling
  // `idle` at each interval. False when idle stops the run.
  bool awaitResult(std::size_t i, bool callerWorks, const std::function<bool()> &idle) {
    while (!isDone(i)) {
      if (callerWorks) {
        if (const std::size_t j = claim(false); j != kNoJob) {
          runJob(j);
          continue;
        }
      }
      if (!sleepUntilDone(i, idle ? options_.idleInterval : std::chrono::milliseconds(0)) && idle &&
          !idle())
        return false;
    }
    return true;
  }

  // The exception job i threw, if it threw one.
  std::exception_ptr error(std::size_t i) const { return errors_[i]; }

  // The caller took result i: one more job may start ahead. Waiting workers are woken once an
  // eighth of the room ahead is free, not at every result; what they may start then reaches
  // past the result the caller waits for next, so the caller never waits on them for room.
  void delivered(std::size_t i) {
    delivered_.store(i + 1);
    if (options_.maxAhead && (i + 1) % std::max<std::size_t>(1, options_.maxAhead / 8) == 0)
      moveWindow();
  }

  // No job starts any more; those running finish.
  void stop() {
    stop_.store(true);
    moveWindow();
  }

private:
  // Sequentially consistent, as is the caller's note of the result it sleeps for: a worker that
  // marks a result done either sees the note or is seen by the caller's check.
  bool isDone(std::size_t i) const { return done_[i].load() != 0; }

  // The next job, or kNoJob when none is left or the run stops. A job beyond the room ahead of
  // the caller waits for the room when `mayWait` (a worker), else is not taken (the caller,
  // which makes the room).
  std::size_t claim(bool mayWait) {
    std::size_t i = next_.load();
    for (;;) {
      if (stop_.load() || i >= count_) return kNoJob;
      const unsigned window = windowMoves_.load();
      if (options_.maxAhead && i >= delivered_.load() + options_.maxAhead) {
        if (!mayWait) return kNoJob;
        windowMoves_.wait(window);
        i = next_.load();
        continue;
      }
      if (next_.compare_exchange_weak(i, i + 1)) return i;
    }
  }

  void runJob(std::size_t i) {
    try {
      run_(i);
    } catch (...) {
      errors_[i] = std::current_exception();
    }
    done_[i].store(1);
    // The caller says which result it sleeps for; it is woken only for that one.
    if (awaited_.load() == i) {
      std::lock_guard lock(mutex_);
      resultDone_.notify_one();
    }
  }

  // Sleeps until result i is done, at most `interval` (0: however long). False on a timeout.
  bool sleepUntilDone(std::size_t i, std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    awaited_.store(i);
    const auto ready = [&] { return isDone(i); };
    bool done = true;
    if (interval.count() == 0)
      resultDone_.wait(lock, ready);
    else
      done = resultDone_.wait_for(lock, interval, ready);
    awaited_.store(kNoJob);
    return done;
  }

  void moveWindow() {
    windowMoves_.fetch_add(1);
    windowMoves_.notify_all();
  }

  const std::size_t count_;
  const std::function<void(std::size_t)> &run_;
  const OrderedRunOptions &options_;
  std::vector<std::atomic<char>> done_;
  std::vector<std::exception_ptr> errors_; // each written by the job's thread before its done_
  std::atomic<std::size_t> next_{0};       // the next job to start
  std::atomic<std::size_t> delivered_{0};  // results handed to the caller
  std::atomic<std::size_t> awaited_{kNoJob};
  std::atomic<unsigned> windowMoves_{0}; // changes when room ahead frees, or at the stop
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable resultDone_;
};

// Threads that end with their run, their stacks in one mapping with a guard page below each:
// a thread that gets its stack from the C library costs two address-space changes of its own,
// and each waits on the process's address-space lock, which the threads already running take
// at every page they touch. Where the mapping cannot be made, the C library's stacks serve.
class RunThreads {
public:
  RunThreads() = default;
  RunThreads(const RunThreads &) = delete;
  RunThreads &operator=(const RunThreads &) = delete;
  ~RunThreads() { join(); }

  void start(unsigned count, std::function<void()> body) {
    body_ = std::move(body);
    if (count == 0) return;
    stacks_ = takeStacks(count);
    threads_.reserve(count);
    for (unsigned t = 0; t < count; ++t) {
      pthread_attr_t attributes;
      ::pthread_attr_init(&attributes);
      if (stacks_.base) ::pthread_attr_setstack(&attributes, stacks_.of(t), stacks_.stackSize);
      pthread_t thread;
      const int error = ::pthread_create(&thread, &attributes, &RunThreads::enter, this);
      ::pthread_attr_destroy(&attributes);
      // A thread that cannot start leaves its share to the others, but the first one must run.
      if (error != 0) {
        if (threads_.empty()) throw std::system_error(error, std::generic_category());
        break;
      }
      threads_.push_back(thread);
    }
  }

  void join() {
    for (pthread_t thread : threads_)
      ::pthread_join(thread, nullptr);
    threads_.clear();
    if (stacks_.base) keepStacks(std::exchange(stacks_, {}));
  }

private:
  static constexpr std::size_t kGuard = 4096;

  // `count` stacks of `stackSize` bytes in one mapping, each above a guard page.
  struct Stacks {
    char *base = nullptr;
    std::size_t stackSize = 0;
    unsigned count = 0;
    std::size_t mapped() const { return count * (stackSize + kGuard); }
    char *of(unsigned t) const { return base + t * (stackSize + kGuard) + kGuard; }
  };

  static void *enter(void *self) {
    static_cast<RunThreads *>(self)->body_();
    return nullptr;
  }

  // One mapping of stacks kept from the last run, for the next: unmapping it takes longer than
  // a short run's own work (every thread that touched it had to be shot down from the page
  // tables), and the next run maps and guards none anew.
  static std::mutex &keptMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static Stacks &kept() {
    static Stacks stacks;
    return stacks;
  }
  // Keeps the larger of these and the ones kept; unmaps the other.
  static void keepStacks(Stacks stacks) {
    {
      std::lock_guard lock(keptMutex());
      if (stacks.count > kept().count) std::swap(stacks, kept());
    }
    if (stacks.base) ::munmap(stacks.base, stacks.mapped());
  }

  // Stacks for `count` threads of the C library's stack size for new threads (the stack limit,
  // as for any thread): the kept ones where they suffice, else a new mapping that reserves no
  // memory (only the pages a thread touches are taken); none where it cannot be made.
  static Stacks takeStacks(unsigned count) {
    pthread_attr_t defaults;
    std::size_t size = 8 << 20;
    if (::pthread_getattr_default_np(&defaults) == 0) {
      ::pthread_attr_getstacksize(&defaults, &size);
      ::pthread_attr_destroy(&defaults);
    }
    Stacks stacks{nullptr, (size + kGuard - 1) / kGuard * kGuard, count};
    {
      std::lock_guard lock(keptMutex());
      Stacks &k = kept();
      if (k.base && k.count >= count && k.stackSize == stacks.stackSize)
        return std::exchange(k, {});
    }
    void *p = ::mmap(nullptr, stacks.mapped(), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return {};
    stacks.base = static_cast<char *>(p);
    for (unsigned t = 0; t < count; ++t)
      if (::mprotect(stacks.of(t), stacks.stackSize, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(stacks.base, stacks.mapped());
        return {};
      }
    return stacks;
  }

  std::function<void()> body_;
  std::vector<pthread_t> threads_;
  Stacks stacks_; // one for each thread, or more
};

// The workers of one run: on kept threads, except those that need descriptor tables of their
// own, which end with the run. Stops the run and waits for them when it goes, however the
// caller leaves, an exception included.
class Workers {
public:
  Workers(OrderedRun &run, unsigned threads, bool ownThreads) : run_(run) {
    if (ownThreads) {
      own_.start(threads, [this] { run_.work(); });
      return;
    }
    working_ = threads;
    KeptThreads::instance().start(
        [this] {
          run_.work();
          std::lock_guard lock(mutex_);
          if (--working_ == 0) finished_.notify_all();
        },
        threads);
  }
  ~Workers() {
    run_.stop();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return working_ == 0; });
    lock.unlock();
    own_.join();
  }
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;

private:
  OrderedRun &run_;
  RunThreads own_;
  std::mutex mutex_;
  std::condition_variable finished_;
  unsigned working_ = 0; // workers on kept threads not yet returned
};

} // namespace

namespace detail {

bool runInOrder(std::size_t count, const std::function<void(std::size_t)> &run,
                const std::function<bool(std::size_t)> &deliver, const std::function<bool()> &idle,
                const OrderedRunOptions &options) {
  OrderedRun state(count, run, options);
  // Without an idle callback the caller has nothing else to do while it waits: it runs jobs
  // too, and counts as one of the threads (one thread is the caller alone). With one, it stays
  // free for the idle callback and for delivering.
  const bool callerWorks = !idle;
  const unsigned threads = threadsFor(count, options);
  const Workers workers(state, callerWorks && threads > 0 ? threads - 1 : threads,
                        options.privateDescriptors);
  for (std::size_t i = 0; i < count; ++i) {
    if (!state.awaitResult(i, callerWorks, idle)) return false;
    if (std::exception_ptr error = state.error(i)) std::rethrow_exception(error);
    const bool goOn = deliver(i);
    state.delivered(i);
    if (!goOn) return false;
  }
  return true;
}

} // namespace detail
} // namespace platform
