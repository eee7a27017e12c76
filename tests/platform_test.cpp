/*
 * Checks the blocking primitives and the processor count from the caller's side, with real
 * threads. A timed wait returns whether it consumed a signal, so zero or short timeouts probe the
 * state without hanging. Tests that count released threads first poll for the expected number,
 * then pause so that a surplus release can show itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/platform.h"

using namespace zbhevc;

TEST(AutoResetEvent, SetWithoutWaiterStaysSetAndDoesNotAccumulate) {
  AutoResetEvent e(false);
  EXPECT_FALSE(e.wait_for(1));
  e.set();
  e.set();
  EXPECT_TRUE(e.wait_for(0));   // the set was kept
  EXPECT_FALSE(e.wait_for(5));  // the second set did not add a count
  AutoResetEvent initially(true);
  EXPECT_TRUE(initially.wait_for(0));
  EXPECT_FALSE(initially.wait_for(0));
}

TEST(AutoResetEvent, EachSetReleasesOneWaiter) {
  AutoResetEvent e(false);
  std::atomic<int> woken{0};
  std::thread a([&] {
    e.wait();
    ++woken;
  });
  std::thread b([&] {
    e.wait();
    ++woken;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  e.set();
  for (int i = 0; i < 200 && woken.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The poll above ends at the first wake-up. Without this pause a second thread released by the
  // same set could still be on its way, and the check for exactly 1 would pass by luck.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken.load(), 1);
  // One thread is still blocked, so one of the joins would hang without this second set.
  e.set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

// The waiter owns the event and deletes it at once, while the setter may
// still be inside set(); the sanitizer builds see any late access.
TEST(AutoResetEvent, WaiterMayDestroyTheEventAsSoonAsItsWaitReturns) {
  for (int i = 0; i < 500; ++i) {
    auto* e = new AutoResetEvent(false);
    std::thread setter([e] { e->set(); });
    if (i % 2)
      e->wait();
    else
      ASSERT_TRUE(e->wait_for(10000));
    // The join has to follow the delete; the other way round set() would have returned already and
    // nothing would overlap.
    delete e;
    setter.join();
  }
}

TEST(CountingSemaphore, CountIsBoundedByItsMaximum) {
  CountingSemaphore s(1, 3);
  // 1 + 5 is cut to the maximum of 3, so three waits succeed at once and the fourth times out.
  s.release(5);
  EXPECT_EQ(s.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.wait_for(0));
  EXPECT_FALSE(s.wait_for(2));
  std::thread t([&] { s.release(); });
  s.wait();
  t.join();
  EXPECT_EQ(s.count(), 0);
}

// Each count added releases one waiter, also when several wait; a release
// of several counts releases as many.
TEST(CountingSemaphore, EachCountReleasesOneWaiter) {
  CountingSemaphore s(0, 8);
  std::atomic<int> through{0};
  std::thread waiters[4];
  for (auto& t : waiters)
    t = std::thread([&] {
      s.wait();
      ++through;
    });
  auto settle = [&](int want) {
    for (int i = 0; i < 500 && through.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.release();
  settle(1);
  EXPECT_EQ(through.load(), 1);
  s.release();
  settle(2);
  EXPECT_EQ(through.load(), 2);
  s.release(2);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(through.load(), 4);
  EXPECT_EQ(s.count(), 0);
}

TEST(PlatformThread, RunsItsRoutineAndJoins) {
  std::atomic<int> value{0};
  PlatformThread t;
  ASSERT_TRUE(t.start([](void* p) { static_cast<std::atomic<int>*>(p)->store(7); }, &value));
  EXPECT_FALSE(t.start([](void*) {}, nullptr));  // one routine per thread record
  t.join();
  EXPECT_EQ(value.load(), 7);
  EXPECT_FALSE(t.running());
}

TEST(ProcessorCount, EnvironmentOverridesTheAffinityMask) {
  const char* old = std::getenv("ZBHEVC_PROCESSOR_COUNT");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("ZBHEVC_PROCESSOR_COUNT", "24", 1);
  EXPECT_EQ(processor_count(), 24);
  setenv("ZBHEVC_PROCESSOR_COUNT", "garbage", 1);
  EXPECT_GE(processor_count(), 1);
  // A variable that was unset is removed again, not left as an empty string, so later tests in
  // this process see the same environment.
  if (old)
    setenv("ZBHEVC_PROCESSOR_COUNT", saved.c_str(), 1);
  else
    unsetenv("ZBHEVC_PROCESSOR_COUNT");
}
