#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

using platform::OrderedRunOptions;
using platform::RunInOrder;

namespace {

// Jobs that finish in reverse order of their index still reach the caller in index order, on
// the caller's thread.
TEST(WorkerPool, ResultsArriveInIndexOrderOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  std::set<std::thread::id> workers;
  std::mutex mutex;
  OrderedRunOptions options;
  options.maxThreads = 4;
  const bool all = RunInOrder<int>(
      40,
      [&](std::size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (40 - i)));
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
        return int(i) * 3;
      },
      [&](std::size_t i, int &&result) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(result, int(i) * 3);
        order.push_back(i);
        return true;
      },
      options);
  EXPECT_TRUE(all);
  ASSERT_EQ(order.size(), 40u);
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_LE(workers.size(), 4u); // the caller among them
}

// A job starts only while fewer than maxAhead results wait for the caller, whether the caller
// runs jobs too or waits with an idle callback, and a slow caller does not stall the run.
TEST(WorkerPool, NoJobStartsBeyondTheRoomAhead) {
  for (const std::size_t maxAhead : {1u, 3u, 16u})
    for (const bool withIdle : {false, true})
      for (const bool privateDescriptors : {false, true}) {
        SCOPED_TRACE(testing::Message() << "maxAhead " << maxAhead << (withIdle ? ", idle" : "")
                                        << (privateDescriptors ? ", own tables" : ""));
        OrderedRunOptions options;
        options.maxThreads = 6;
        options.maxAhead = maxAhead;
        options.privateDescriptors = privateDescriptors;
        options.idleInterval = std::chrono::milliseconds(1);
        std::atomic<std::size_t> delivered{0};
        std::atomic<std::size_t> furthest{0}; // the most a job started ahead of the caller
        std::size_t next = 0;
        const bool all = RunInOrder<std::size_t>(
            300,
            [&](std::size_t i) {
              const std::size_t ahead = i - delivered.load();
              for (std::size_t f = furthest.load(); ahead > f;)
                furthest.compare_exchange_weak(f, ahead);
              return i;
            },
            [&](std::size_t i, std::size_t &&result) {
              EXPECT_EQ(i, next);
              EXPECT_EQ(result, i);
              ++next;
              if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              delivered.store(i + 1);
              return true;
            },
            options, withIdle ? std::function<bool()>([] { return true; }) : nullptr);
        EXPECT_TRUE(all);
        EXPECT_EQ(next, 300u);
        EXPECT_LT(furthest.load(), maxAhead);
      }
}

TEST(WorkerPool, ThreadsAreAtMostTheCoresAndOnePerBatchOfJobs) {
  OrderedRunOptions options;
  options.jobsPerThread = 8;
  EXPECT_EQ(platform::threadsFor(0, options), 0u);
  EXPECT_EQ(platform::threadsFor(1, options), 1u);
  EXPECT_EQ(platform::threadsFor(17, options), std::min(3u, platform::coreCount()));
  EXPECT_EQ(platform::threadsFor(100000, options), platform::coreCount());
  options.maxThreads = 2;
  EXPECT_EQ(platform::threadsFor(100000, options), 2u);
}

// Stopping at result 5 runs no job far beyond it, and the results finished ahead are dropped.
TEST(WorkerPool, StoppingLeavesTheRestUnstarted) {
  std::atomic<int> started{0};
  std::vector<std::size_t> delivered;
  OrderedRunOptions options;
  options.maxThreads = 2;
  options.maxAhead = 2;
  const bool all = RunInOrder<int>(
      1000,
      [&](std::size_t i) {
        ++started;
        return int(i);
      },
      [&](std::size_t i, int &&) {
        delivered.push_back(i);
        return i < 5;
      },
      options);
  EXPECT_FALSE(all);
  EXPECT_EQ(delivered.size(), 6u);
  // Results 0 to 5, at most two finished ahead, one job in flight on each thread.
  EXPECT_LE(started.load(), 6 + 2 + 2);
}

// An exception of a job is thrown on the calling thread at its turn; results before it arrive.
TEST(WorkerPool, ExceptionOfAJobReachesTheCallerInTurn) {
  std::vector<std::size_t> delivered;
  EXPECT_THROW(RunInOrder<int>(
                   50,
                   [](std::size_t i) {
                     if (i == 7) throw std::runtime_error("job 7");
                     return int(i);
                   },
                   [&](std::size_t i, int &&) {
                     delivered.push_back(i);
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(delivered.size(), 7u);
}

// The caller's idle callback runs while a slow job keeps it waiting, and can stop the run.
TEST(WorkerPool, IdleRunsWhileTheCallerWaits) {
  int idles = 0;
  OrderedRunOptions options;
  options.idleInterval = std::chrono::milliseconds(1);
  const bool all = RunInOrder<int>(
      3,
      [](std::size_t i) {
        if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return 0;
      },
      [](std::size_t, int &&) { return true; }, options, [&] { return ++idles < 5; });
  EXPECT_FALSE(all);
  EXPECT_EQ(idles, 5);
}

} // namespace
