// The worker pool, dedicated threads and the output thread's ordering.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "common/thread_pool.h"
#include "encoder/encoder_context.h"
#include "encoder/picture_coding.h"
#include "encoder/picture_store.h"

namespace zbhevc {
namespace {

// Shared by the jobs of one test. Worker threads append to order under the lock; the test reads it
// once the pool has stopped.
struct Log {
  std::mutex lock;
  std::vector<int> order;
};

struct JobData {
  Log* log;
  int id;
  bool throw_bad_alloc;
};

// The throw comes before the lock is taken, so a failing job leaves no entry and its id is simply
// absent from the order.
int record_job(PoolJob* job, int) {
  auto* d = static_cast<JobData*>(job->argument);
  if (d->throw_bad_alloc) throw std::bad_alloc();
  std::lock_guard<std::mutex> guard(d->log->lock);
  d->log->order.push_back(d->id);
  return 0;
}

TEST(ThreadPool, StartRulesAndStop) {
  ThreadPool pool;
  ASSERT_TRUE(thread_pool_start(&pool, 0, 0));
  // Zero threads are raised to one, and a ring size of zero becomes twice the thread count: 2 for
  // one worker, 6 for three.
  EXPECT_EQ(pool.thread_count, 1);
  EXPECT_EQ(pool.ring_capacity, 2);
  ASSERT_TRUE(thread_pool_start(&pool, 3, 0));  // restarts
  EXPECT_EQ(pool.thread_count, 3);
  EXPECT_EQ(pool.ring_capacity, 6);
  ASSERT_TRUE(thread_pool_start(&pool, 5, 1));  // fewer ring entries than workers still stops cleanly
  thread_pool_stop(&pool);
  EXPECT_EQ(pool.thread_count, 0);
  // A second stop on a pool that is already stopped has to return without harm.
  thread_pool_stop(&pool);
}

TEST(ThreadPool, OneWorkerRunsJobsInPushOrderAndSurvivesBadAlloc) {
  ThreadPool pool;
  ASSERT_TRUE(thread_pool_start(&pool, 1, 4));
  Log log;
  std::vector<JobData> data(12);
  std::vector<PoolJob> jobs(12);
  for (int i = 0; i < 12; ++i) {
    // The pool works on pointers to these elements, so both vectors get their full size up front
    // and must not grow while jobs are pending.
    data[size_t(i)] = {&log, i, i == 5};
    jobs[size_t(i)].argument = &data[size_t(i)];
    jobs[size_t(i)].function = record_job;
    // Twelve jobs pass through a ring of four, so a push can meet a full ring and has to wait for
    // room instead of giving up.
    ASSERT_EQ(thread_pool_enqueue(&pool, &jobs[size_t(i)], -1), 1);
  }
  for (PoolJob& j : jobs) j.done.wait();  // the failing job's event is set too
  thread_pool_stop(&pool);
  // Id 5 is the job that threw; the worker has to carry on with 6 and later.
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
}

TEST(ThreadPool, RingServesTheSmallestKeyFirstAndEqualKeysInPushOrder) {
  JobRing ring;
  job_ring_alloc(&ring, 5);
  PoolJob jobs[8];
  PoolJob* got = nullptr;
  // Move the head past the start, so that the queued jobs wrap around.
  for (int i = 0; i < 3; ++i) {
    // Three push and pop pairs move the head to entry 3 of 5, so the five jobs below occupy
    // entries 3, 4, 0, 1 and 2. jobs[7] is only a filler.
    ASSERT_TRUE(job_ring_push(&ring, &jobs[7]));
    ASSERT_TRUE(job_ring_pop(&ring, &got));
  }
  const int64_t keys[5] = {5, 3, 9, 3, 1};
  for (int i = 0; i < 5; ++i) {
    jobs[i].order_key = keys[i];
    ASSERT_TRUE(job_ring_push(&ring, &jobs[i]));
  }
  // The five entries are taken, so a sixth push is refused rather than overwriting a queued job.
  EXPECT_FALSE(job_ring_push(&ring, &jobs[5]));
  std::vector<int> order;
  while (job_ring_pop(&ring, &got)) order.push_back(int(got - jobs));
  // Key 1 is job 4, the two keys of 3 are jobs 1 and 3 in push order, then come key 5 (job 0) and
  // key 9 (job 2).
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 0, 2}));
  job_ring_free(&ring);
}

TEST(ThreadPool, EnqueueTimesOutOnAFullRing) {
  ThreadPool pool;
  ASSERT_TRUE(thread_pool_start(&pool, 1, 1));
  AutoResetEvent release;
  PoolJob blocker, queued, refused;
  blocker.argument = &release;
  // Occupies the only worker until the test sets the event, which keeps the ring from draining.
  blocker.function = [](PoolJob* j, int) {
    static_cast<AutoResetEvent*>(j->argument)->wait();
    return 0;
  };
  queued.function = refused.function = [](PoolJob*, int) { return 0; };
  ASSERT_EQ(thread_pool_enqueue(&pool, &blocker, -1), 1);
  // Once the worker holds the blocker, one job fits into the ring and the
  // next one times out.
  while (thread_pool_enqueue(&pool, &queued, 5) == 0) {
  }
  EXPECT_EQ(thread_pool_enqueue(&pool, &refused, 20), 0);
  // The release has to come before the waits, or the blocker would never finish. Both jobs live on
  // the stack and must be done before the test returns.
  release.set();
  blocker.done.wait();
  queued.done.wait();
  thread_pool_stop(&pool);
}

TEST(ThreadPool, OtherExceptionsMarkTheListenerFailed) {
  ThreadPool pool;
  std::atomic<bool> failed{false};
  // Set before the start, so the workers have the flag from their first job on.
  pool.failure_flag = &failed;
  ASSERT_TRUE(thread_pool_start(&pool, 2, 2));
  PoolJob job;
  // The explicit return type is needed: a body that only throws would deduce void and not fit the
  // job's function type.
  job.function = [](PoolJob*, int) -> int { throw 7; };
  ASSERT_EQ(thread_pool_enqueue(&pool, &job, -1), 1);
  job.done.wait();
  // Read straight after the wait, so the worker has to raise the flag before it sets the done
  // event.
  EXPECT_TRUE(failed.load());
  thread_pool_stop(&pool);
}

TEST(DedicatedThread, StopWithoutThreadDoesNothingAndStopEndsTheThread) {
  DedicatedThread t;
  dedicated_thread_stop(&t);
  ASSERT_EQ(start_thread(
                &t,
                [](void* a) {
                  auto* self = static_cast<DedicatedThread*>(a);
                  while (!self->quit.load()) self->wake.wait();
                },
                &t),
            0);
  // The thread sleeps on wake and tests quit after each wakeup, so stopping has to set quit, wake
  // the thread and wait for its end.
  dedicated_thread_stop(&t);
  EXPECT_FALSE(t.thread.running());
  // quit is cleared again, otherwise a thread started later on the same object would leave its
  // loop at once.
  EXPECT_EQ(t.quit.load(), 0);
  fail_thread_creation_for_testing(0);
  EXPECT_EQ(start_thread(
                &t, [](void*) {}, nullptr),
            -1);
  EXPECT_EQ(start_thread(
                &t, [](void*) {}, nullptr),
            0)
      << "the seam fails one creation only";
  dedicated_thread_stop(&t);
}

// The output thread alone, fed by hand.
class OutputThread : public ::testing::Test {
 protected:
  static int on_output(void* user, const uint8_t*, uint32_t, int64_t timestamp, int key) {
    auto* self = static_cast<OutputThread*>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->got_.push_back(int(timestamp) * 10 + key);
    return 0;
  }

  void SetUp() override {
    // The callback is installed before the thread starts, so the thread cannot run without it.
    context_set_output_callback(&c_, this, on_output);
    for (int i = 0; i < 4; ++i) {
      slots_.push_back(std::make_unique<PictureSlot>(64, 64, 0));
      slots_.back()->coding_number = i;
      slots_.back()->timestamp = 100 + i;
      slots_.back()->picture_type = i == 0 ? SliceType::kI : SliceType::kP;
      // One reference per slot, which the output thread drops after delivery; the ordering test
      // checks that it reaches 0.
      slots_.back()->reference_count.store(1);
    }
    ASSERT_EQ(start_thread(
                  &c_.output_thread, [](void* a) { output_thread_main(static_cast<EncoderContext*>(a)); }, &c_),
              0);
  }

  void push(int coding_number) {
    {
      std::lock_guard<CriticalSection> guard(c_.output_lock);
      c_.output_heap.push_back(slots_[size_t(coding_number)].get());
      // push_heap must use the comparator the output thread's heap is ordered by, and both steps
      // happen under the lock so that the thread never sees a half-ordered heap.
      std::push_heap(c_.output_heap.begin(), c_.output_heap.end(), output_heap_after);
    }
    c_.output_thread.wake.set();
  }

  std::vector<int> delivered_once(size_t count) {
    // Polls for at most 5000 sleeps. On a timeout the short list is returned, so the caller's
    // comparison shows what did arrive.
    for (int spins = 0; spins < 5000; ++spins) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (got_.size() >= count) return got_;
      }
      sleep_one_ms();
    }
    std::lock_guard<std::mutex> guard(lock_);
    return got_;
  }

  // Members are destroyed in reverse order, so the slots, the lock and the results go before the
  // context. Each test therefore stops the output thread itself before it ends.
  EncoderContext c_;
  std::vector<std::unique_ptr<PictureSlot>> slots_;
  std::mutex lock_;
  std::vector<int> got_;
};

TEST_F(OutputThread, DeliversStrictlyInCodingOrder) {
  push(0);
  EXPECT_EQ(delivered_once(1), (std::vector<int>{1001}));
  push(2);
  // A delivery that must not happen can only be watched for, so the thread gets some time to make
  // the mistake.
  for (int i = 0; i < 20; ++i) sleep_one_ms();
  EXPECT_EQ(delivered_once(1).size(), 1u) << "2 must wait for 1";
  push(1);
  EXPECT_EQ(delivered_once(3), (std::vector<int>{1001, 1010, 1020}));
  dedicated_thread_stop(&c_.output_thread);
  EXPECT_EQ(slots_[0]->reference_count.load(), 0);
  EXPECT_EQ(slots_[2]->reference_count.load(), 0);
}

TEST_F(OutputThread, StopDeliversEverythingStillInTheHeap) {
  {
    // The slots go in without waking the thread, so the stop itself has to see that the heap is
    // drained.
    std::lock_guard<CriticalSection> guard(c_.output_lock);
    for (int i : {2, 0, 1}) c_.output_heap.push_back(slots_[size_t(i)].get());
    std::make_heap(c_.output_heap.begin(), c_.output_heap.end(), output_heap_after);
  }
  dedicated_thread_stop(&c_.output_thread);
  // Needs no lock, as the thread that writes the list has ended.
  EXPECT_EQ(got_, (std::vector<int>{1001, 1010, 1020}));
  EXPECT_TRUE(c_.output_heap.empty());
}

}  // namespace
}  // namespace zbhevc
