// poll() counts its timeout in whole milliseconds; the host code keeps its waits as durations
// and converts them here, at the call.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

namespace host {

// `wait` as poll()'s timeout: rounded up to a whole millisecond, so a wait never ends before
// its deadline and a loop waiting for one does not spin; 0 when it has passed; no wait at all
// (std::nullopt) waits until something happens (-1).
inline int PollTimeout(std::optional<std::chrono::steady_clock::duration> wait) {
  if (!wait) return -1;
  const auto whole = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
  return static_cast<int>(std::clamp<decltype(whole)>(whole, 0, INT_MAX));
}

}  // namespace host
