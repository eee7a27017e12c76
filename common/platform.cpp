#include "common/platform.h"

#include <sched.h>

#include <cstdlib>
#include <system_error>

namespace zbhevc {

int processor_count() {
  if (const char* v = std::getenv("ZBHEVC_PROCESSOR_COUNT")) {
    int n = std::atoi(v);
    if (n > 0) return n;
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

void sleep_one_ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The waiter is woken after the lock is left, so that it does not wake only
// to block on the lock the setter still holds. A waiter can then return
// while set() is still notifying; the destructor waits for that to end.
// The count is raised before the flag is set under the lock, so a waiter
// that saw the flag sees the count too.
void AutoResetEvent::set() {
  setting_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  cv_.notify_one();
  setting_.fetch_sub(1, std::memory_order_release);
}

AutoResetEvent::~AutoResetEvent() {
  while (setting_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void AutoResetEvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
  set_ = false;
}

bool AutoResetEvent::wait_for(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; })) return false;
  set_ = false;
  return true;
}

// Each added count releases one waiter, so only as many waiters as counts
// were added are woken: waking every waiter for one count would have all
// but one of them fight over the lock and sleep again.
void CountingSemaphore::release(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int before = count_;
  count_ = count_ + n > maximum_ ? maximum_ : count_ + n;
  const int added = count_ - before;
  if (added == 1)
    cv_.notify_one();
  else if (added > 1)
    cv_.notify_all();
}

void CountingSemaphore::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool CountingSemaphore::wait_for(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

int CountingSemaphore::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool PlatformThread::start(Routine routine, void* argument) {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread(routine, argument);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PlatformThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zbhevc
