// The failure code a step raises, or 0 when it raises none: for tables of failing cases.
#pragma once

#include <functional>

#include "ports/failure.h"

namespace testing_support {

inline ports::FailureCode RaisedCode(const std::function<void()>& step) {
  try {
    step();
  } catch (const ports::Failure& failure) {
    return failure.code();
  }
  return 0;
}

}  // namespace testing_support
