/*
 * Runs jobs on a fixed set of worker threads fed through a bounded ring, and starts and stops
 * single dedicated threads. A producer takes a count from free_slots, pushes under ring_lock and
 * then raises jobs; a worker waits on jobs, pops under the same lock, gives the slot back and runs
 * the job. thread_pool_start creates both semaphores and thread_pool_stop drops them, so
 * enqueueing is possible only between the two.
 */
#include "common/thread_pool.h"

#include <mutex>
#include <new>
#include <thread>

namespace zbhevc {

namespace {

std::atomic<int> g_creations_before_failure{-1};

// Starting from 2, two creations go ahead (2 to 1, 1 to 0), the third is refused as the count goes
// from 0 to -1, and later ones go ahead again, since a negative count means no limit. After the
// exchange, remaining holds the old value.
bool create_thread(PlatformThread* thread, void (*routine)(void*), void* argument) {
  int remaining = g_creations_before_failure.load();
  while (remaining >= 0 && !g_creations_before_failure.compare_exchange_weak(remaining, remaining - 1)) {
  }
  if (remaining == 0) return false;
  return thread->start(routine, argument);
}

void pool_worker_main(void* argument) {
  auto* params = static_cast<PoolWorkerParameters*>(argument);
  ThreadPool* pool = params->pool;
  const int index = params->index;
  while (!pool->stop.load()) {
    PoolJob* job = nullptr;
    if (!thread_pool_dequeue(pool, &job)) continue;
    job->worker_index.store(index);
    try {
      job->function(job, index);
    } catch (const std::bad_alloc&) {
      // The job's own allocation failed: its work is abandoned, the worker
      // goes on.
    } catch (...) {
      if (pool->failure_flag) pool->failure_flag->store(true);
    }
    // A thread waiting on done may destroy the job at once, so the job is not touched after this
    // line.
    job->done.set();
    pool->jobs_in_flight.fetch_sub(1);
  }
}

}  // namespace

void fail_thread_creation_for_testing(int successes) {
  g_creations_before_failure.store(successes < 0 ? -1 : successes);
}

ThreadPool::~ThreadPool() {
  // The workers must be joined before the ring is freed, as they pop from it.
  thread_pool_stop(this);
  job_ring_free(&ring);
}

bool thread_pool_start(ThreadPool* pool, int n, int m) {
  thread_pool_stop(pool);
  if (n < 1) n = 1;
  if (m < 1) m = 2 * n;
  // Room above the ring capacity for the n wake-ups of thread_pool_stop.
  pool->jobs = std::make_unique<CountingSemaphore>(0, m + n);
  pool->free_slots = std::make_unique<CountingSemaphore>(m, m);
  pool->ring_capacity = m;
  {
    std::lock_guard<CriticalSection> guard(pool->ring_lock);
    job_ring_alloc(&pool->ring, m);
  }
  pool->threads = std::make_unique<PlatformThread[]>(size_t(n));
  pool->parameters = std::make_unique<PoolWorkerParameters[]>(size_t(n));
  pool->thread_count = 0;
  for (int i = 0; i < n; ++i) {
    pool->parameters[size_t(i)] = {i, pool};
    if (!create_thread(&pool->threads[size_t(i)], pool_worker_main, &pool->parameters[size_t(i)])) {
      thread_pool_stop(pool);
      return false;
    }
    // Counts only threads that have started, so the stop on the failure path wakes and joins just
    // those.
    pool->thread_count = i + 1;
  }
  return true;
}

void thread_pool_stop(ThreadPool* pool) {
  if (pool->threads) {
    // Set before the wake-ups: a worker woken earlier would find no job, see stop still 0 and go
    // back to waiting. The ring is not drained first, so queued jobs may be left unrun.
    pool->stop.store(1);
    pool->jobs->release(pool->thread_count);
    for (int i = 0; i < pool->thread_count; ++i) pool->threads[size_t(i)].join();
    pool->stop.store(0);
    pool->threads.reset();
    pool->parameters.reset();
    pool->thread_count = 0;
  }
  pool->jobs.reset();
  pool->free_slots.reset();
}

// Covers popped jobs only; those still in the ring are not counted.
void thread_pool_wait_idle(ThreadPool* pool) {
  while (pool->jobs_in_flight.load() > 0) std::this_thread::yield();
}

int thread_pool_enqueue(ThreadPool* pool, PoolJob* job, int timeout_ms) {
  if (timeout_ms < 0) {
    pool->free_slots->wait();
  } else if (!pool->free_slots->wait_for(timeout_ms)) {
    return 0;
  }
  bool pushed;
  {
    std::lock_guard<CriticalSection> guard(pool->ring_lock);
    pushed = job_ring_push(&pool->ring, job);
  }
  if (!pushed) return 0;
  // Raised after the push, so that a woken worker finds the job in the ring.
  pool->jobs->release();
  return 1;
}

int thread_pool_dequeue(ThreadPool* pool, PoolJob** job) {
  pool->jobs->wait();
  bool popped;
  {
    std::lock_guard<CriticalSection> guard(pool->ring_lock);
    popped = job_ring_pop(&pool->ring, job);
    if (popped) pool->jobs_in_flight.fetch_add(1);
  }
  if (!popped) return 0;
  pool->free_slots->release();
  return 1;
}

void job_ring_alloc(JobRing* ring, int capacity) {
  delete[] ring->slots;
  ring->slots = new PoolJob*[size_t(capacity)]();
  ring->capacity = capacity;
  ring->head = ring->tail = ring->count = 0;
}

void job_ring_free(JobRing* ring) {
  delete[] ring->slots;
  ring->slots = nullptr;
  ring->capacity = ring->head = ring->tail = ring->count = 0;
}

bool job_ring_push(JobRing* ring, PoolJob* job) {
  if (ring->count >= ring->capacity) return false;
  ring->slots[ring->tail] = job;
  ring->tail = (ring->tail + 1) % ring->capacity;
  ++ring->count;
  return true;
}

// Takes the lowest order_key, and the strict comparison lets the oldest win a tie. From keys 5, 3,
// 3, 7 the first 3 is taken: the 5 moves into its slot, leaving 5, 3, 7.
bool job_ring_pop(JobRing* ring, PoolJob** job) {
  if (ring->count <= 0) return false;
  const auto at = [ring](int32_t i) -> PoolJob*& { return ring->slots[(ring->head + i) % ring->capacity]; };
  int32_t best = 0;
  for (int32_t i = 1; i < ring->count; ++i)
    if (at(i)->order_key < at(best)->order_key) best = i;
  // The jobs ahead of the chosen one move up one slot, so the rest of the
  // ring stays in push order.
  PoolJob* chosen = at(best);
  for (int32_t i = best; i > 0; --i) at(i) = at(i - 1);
  at(0) = chosen;
  *job = ring->slots[ring->head];
  ring->head = (ring->head + 1) % ring->capacity;
  --ring->count;
  return true;
}

DedicatedThread::~DedicatedThread() { dedicated_thread_stop(this); }

int start_thread(DedicatedThread* t, void (*routine)(void*), void* argument) {
  t->quit.store(0);
  return create_thread(&t->thread, routine, argument) ? 0 : -1;
}

void dedicated_thread_stop(DedicatedThread* t) {
  if (!t->thread.running()) return;
  // Set before the wake, so that a routine woken by it can already see the request to end.
  t->quit.store(1);
  t->wake.set();
  t->thread.join();
  t->quit.store(0);
}

}  // namespace zbhevc
