// Thread and synchronisation services the pipeline is built on: threads,
// self-resetting events, bounded counting semaphores, locks, millisecond
// sleeps and the processor count.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zbhevc {

// Logical processors this process may run on (its affinity mask). The
// environment variable ZBHEVC_PROCESSOR_COUNT overrides it so that thread
// splits and pool sizes are reproducible in tests.
int processor_count();

void sleep_one_ms();

// An event that resets itself when it releases a waiter. A set wakes one
// waiter; a set with nobody waiting leaves the event set; sets do not
// accumulate.
// A waiter may destroy the event as soon as its wait returns.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initially_set = false) : set_(initially_set) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;
  ~AutoResetEvent();

  void set();
  void wait();
  // Returns false when the time-out passed without the event being set.
  bool wait_for(int milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
  std::atomic<int32_t> setting_{0};  // set() calls not yet done with the event
};

// A counting semaphore whose count never exceeds its maximum: releases
// beyond it are dropped.
class CountingSemaphore {
 public:
  CountingSemaphore(int initial, int maximum) : count_(initial), maximum_(maximum) {}
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  void release(int n = 1);
  void wait();
  bool wait_for(int milliseconds);
  int count();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
  int maximum_;
};

// A non-recursive lock; callers never enter a lock they hold.
using CriticalSection = std::mutex;

// A joinable thread running `routine(argument)`. start returns false when the
// system cannot create the thread.
class PlatformThread {
 public:
  using Routine = void (*)(void*);
  PlatformThread() = default;
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;
  ~PlatformThread() { join(); }

  bool start(Routine routine, void* argument);
  void join();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace zbhevc
