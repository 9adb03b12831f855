// Waits kept as durations reach poll() as whole milliseconds that never end the wait early.
#include "host/poll_timeout.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using namespace std::chrono_literals;

TEST(PollTimeout, RoundsUpToAWholeMillisecondAndKeepsNoneAndPassed) {
  struct Case {
    std::optional<std::chrono::steady_clock::duration> wait;
    int timeout;
  };
  for (const Case& c : {
           Case{std::nullopt, -1},       // no deadline: until something happens
           Case{0ns, 0}, Case{-5ms, 0},  // a deadline already passed does not wait
           Case{1ns, 1},                 // under a millisecond still waits, never spins at 0
           Case{999us, 1}, Case{16ms, 16}, Case{16001us, 17}, Case{25ms, 25},
           Case{std::chrono::hours(24 * 365 * 100), 2147483647},  // clamped, not wrapped
       }) {
    EXPECT_EQ(PollTimeout(c.wait), c.timeout);
  }
}

}  // namespace
}  // namespace host
