// Dedicated threads (frame threads and the output thread) and the pool of
// workers that runs CTU-row jobs from a bounded ring.
//
// No operation holds the ring lock while it waits: enqueue and dequeue wait
// on their semaphore first, then take the lock, and release the other
// semaphore after leaving it. Jobs are served by their order key, smallest
// first, and jobs of equal keys in push order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/platform.h"

namespace zbhevc {

struct PoolJob;
using PoolJobFunction = int (*)(PoolJob* job, int worker_index);

struct PoolJob {
  std::atomic<int32_t> worker_index{0};  // written by the worker that runs it
  void* argument = nullptr;
  PoolJobFunction function = nullptr;
  AutoResetEvent done;  // set by the worker after the function returns
  // Read when the job is popped: while every worker is busy, the queued job
  // with the smallest key goes first.
  int64_t order_key = 0;
};

struct JobRing {
  int32_t head = 0;
  int32_t tail = 0;
  int32_t count = 0;
  int32_t capacity = 0;
  PoolJob** slots = nullptr;
};

struct ThreadPool;
struct PoolWorkerParameters {
  int32_t index = 0;
  ThreadPool* pool = nullptr;
};

struct ThreadPool {
  int32_t thread_count = 0;
  int32_t ring_capacity = 0;
  std::unique_ptr<CountingSemaphore> jobs;        // queued jobs
  std::unique_ptr<CountingSemaphore> free_slots;  // free ring slots
  JobRing ring;
  std::atomic<uint8_t> stop{0};
  std::unique_ptr<PlatformThread[]> threads;
  std::unique_ptr<PoolWorkerParameters[]> parameters;
  CriticalSection ring_lock;
  // Raised when a job ends by an exception other than a failed allocation
  // (the job's work is lost); null when nobody listens.
  std::atomic<bool>* failure_flag = nullptr;
  // Jobs taken by a worker whose done event has not been fully set yet. A
  // job's record (and its event) may be destroyed only while this is 0,
  // because a waiter can return from the done event while the worker is
  // still inside the event's set.
  std::atomic<int32_t> jobs_in_flight{0};

  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
};

// Stops running workers, then starts n (at least 1) with a ring of m entries
// (2n when m is below 1). Returns false, with no worker left running, when a
// thread cannot be created.
bool thread_pool_start(ThreadPool* pool, int n, int m);
void thread_pool_stop(ThreadPool* pool);
// Waits until no worker touches a job any more; call it after every job of
// interest has been seen done and before the job records are freed.
void thread_pool_wait_idle(ThreadPool* pool);
// Time-out in ms, -1 for none. 1 when queued; 0 on time-out or a full ring.
int thread_pool_enqueue(ThreadPool* pool, PoolJob* job, int timeout_ms);
// Waits for a job; 1 with the job, 0 when the ring was empty (stop).
int thread_pool_dequeue(ThreadPool* pool, PoolJob** job);

void job_ring_alloc(JobRing* ring, int capacity);
void job_ring_free(JobRing* ring);
bool job_ring_push(JobRing* ring, PoolJob* job);
// Takes the first job of the smallest order key; the others keep their order.
bool job_ring_pop(JobRing* ring, PoolJob** job);

struct DedicatedThread {
  AutoResetEvent wake;  // turn changes, new output, stop
  PlatformThread thread;
  std::atomic<uint8_t> quit{0};

  DedicatedThread() = default;
  ~DedicatedThread();
  DedicatedThread(const DedicatedThread&) = delete;
  DedicatedThread& operator=(const DedicatedThread&) = delete;
};

// 0 when the thread runs, -1 when it cannot be created.
int start_thread(DedicatedThread* t, void (*routine)(void*), void* argument);
// Sets the quit flag, wakes the thread and waits for it to end; nothing when
// no thread runs.
void dedicated_thread_stop(DedicatedThread* t);

// Test seam: after `successes` more thread creations succeed, the next one
// fails (then the seam disarms). A negative value disarms it.
void fail_thread_creation_for_testing(int successes);

}  // namespace zbhevc
