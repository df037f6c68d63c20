// The calling thread's stack bounds and position.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/stack.h"

namespace platform {
namespace {

// Far enough down the stack that the frames in between are surely below the first position.
#if defined(_MSC_VER)
__declspec(noinline)
#else
[[gnu::noinline]]
#endif
    std::size_t left_deeper(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  const std::size_t left = depth == 0 ? stack_left() : left_deeper(depth - 1);
  frame[1] = frame[0];  // still in use after the call: no tail call
  return left;
}

void check_bounds_of_this_thread() {
  const StackBounds bounds = current_stack_bounds();
  const std::uintptr_t here = current_stack_position();
  ASSERT_NE(bounds.low, 0u);
  EXPECT_LT(bounds.low, bounds.high);
  EXPECT_GT(here, bounds.low);
  EXPECT_LT(here, bounds.high);
  const std::size_t left = stack_left();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, bounds.high - bounds.low);
  EXPECT_LT(left_deeper(16), left);  // deeper frames have less left
  const StackBounds again = current_stack_bounds();
  EXPECT_EQ(again.low, bounds.low);
  EXPECT_EQ(again.high, bounds.high);
}

TEST(Stack, BoundsOfTheMainThread) { check_bounds_of_this_thread(); }

TEST(Stack, BoundsOfAnotherThreadAreItsOwn) {
  const StackBounds main_bounds = current_stack_bounds();
  StackBounds other;
  std::thread worker([&] {
    check_bounds_of_this_thread();
    other = current_stack_bounds();
  });
  worker.join();
  EXPECT_TRUE(other.high <= main_bounds.low || other.low >= main_bounds.high) << "the stacks overlap";
}

}  // namespace
}  // namespace platform
