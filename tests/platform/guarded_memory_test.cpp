// Guarded reads and writes of memory that may vanish, with real faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fault_guard.h"
#include "platform/guarded_memory.h"
#include "platform/memory_probe.h"
#include "platform/thread.h"
#include "raw_fault.h"

namespace platform {
namespace {

// Two pages: the first readable and writable, the second unmapped for good (never readable).
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = static_cast<std::uint8_t*>(reserve_pages(2 * page_size()));
    ASSERT_NE(base_, nullptr);
    ASSERT_TRUE(protect(bad(), page_size(), Protection::none));
    std::memset(good(), 0x5A, page_size());
  }
  void TearDown() override { release_pages(base_, 2 * page_size()); }
  std::uint8_t* good() { return base_; }
  std::uint8_t* bad() { return base_ + page_size(); }
  // The last bytes of the good page, running into the bad one.
  std::uint8_t* straddling() { return bad() - 4; }

 private:
  std::uint8_t* base_ = nullptr;
};

}  // namespace

TEST_F(Pages, ReadsAndWritesOfReadableMemory) {
  std::uint64_t word = 0x1122334455667788u;
  ASSERT_TRUE(guarded_store(good(), word));
  std::uint64_t back = 0;
  EXPECT_TRUE(guarded_load(good(), back));
  EXPECT_EQ(back, word);

  const char text[] = "seventeen bytes!";
  EXPECT_TRUE(guarded_write(good() + 3, text, sizeof text));  // unaligned, byte by byte
  char copy[sizeof text] = {};
  EXPECT_TRUE(guarded_read(copy, good() + 3, sizeof text));
  EXPECT_STREQ(copy, text);

  const void* pointer = nullptr;
  const void* stored = good();
  ASSERT_TRUE(guarded_store(good() + 16, stored));
  EXPECT_TRUE(guarded_read_pointer(good() + 16, pointer));
  EXPECT_EQ(pointer, stored);

  EXPECT_TRUE(guarded_read(copy, good(), 0)) << "an empty range";
}

TEST_F(Pages, FaultsFailInsteadOfEndingTheProcess) {
  std::uint32_t value = 7;
  EXPECT_FALSE(guarded_load(bad(), value));
  EXPECT_EQ(last_fault_code(), kAccessViolation);
  EXPECT_FALSE(guarded_store(bad(), value));
  std::uint8_t buffer[8] = {};
  EXPECT_FALSE(guarded_read(buffer, straddling(), sizeof buffer)) << "a range that runs into the bad page";
  EXPECT_FALSE(guarded_write(straddling(), buffer, sizeof buffer));
  const void* pointer = nullptr;
  EXPECT_FALSE(guarded_read_pointer(nullptr, pointer));
  EXPECT_FALSE(guarded_read(buffer, nullptr, 1));
  EXPECT_FALSE(guarded_write(nullptr, buffer, 1));
}

int count_and_take(const FaultInfo&, void* calls) {
  ++*static_cast<int*>(calls);
  return kExecuteHandler;
}

// A copy that faults inside a guard is answered by the copy itself: the guard around it (and its
// filter) never sees that fault, and still takes the next one raised directly in its own code.
TEST_F(Pages, ACopyInsideAGuardAnswersItsOwnFault) {
  int filter_calls = 0;
  bool copy_failed = false;
  bool went_on = false;
  const GuardResult outer = guarded(
      [&] {
        std::uint64_t value = 0;
        copy_failed = !guarded_load(bad(), value);
        went_on = true;
        platform_tests::read_int(bad());
      },
      GuardScope::hardware, count_and_take, &filter_calls);
  EXPECT_TRUE(copy_failed);
  EXPECT_TRUE(went_on) << "the copy's fault did not leave the guarded code";
  EXPECT_TRUE(outer.faulted) << "the direct fault went to the guard";
  EXPECT_EQ(filter_calls, 1) << "the guard's filter saw only its own fault";
  std::uint64_t value = 0;
  EXPECT_TRUE(guarded_load(good(), value)) << "copies work after both";
}

// The reason for narrow guards: a thread that holds a lock while it reads memory that faults
// still releases the lock, because only the copy is abandoned, never the caller's frames.
TEST_F(Pages, AFaultingReadNeverLeavesTheCallersLockHeld) {
  std::mutex registry;
  std::promise<void> holding;
  std::promise<void> waiter_started;
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
      std::lock_guard lock(registry);
      if (i == 0) {
        holding.set_value();
        waiter_started.get_future().wait();  // the other thread now waits for this lock
      }
      std::uint64_t value = 0;
      EXPECT_FALSE(guarded_load(bad(), value));
    }
  });
  holding.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] {
    waiter_started.set_value();
    // Polls rather than blocks, so that a lock left held fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (registry.try_lock()) {
        registry.unlock();
        return true;
      }
      platform::sleep_at_least(std::chrono::microseconds(100));
    }
    return false;
  });
  EXPECT_TRUE(waiter.get()) << "the lock was left held by a faulting read";
  reader.join();
  EXPECT_TRUE(registry.try_lock());
  registry.unlock();
}

}  // namespace platform
