// The failure code a step raises, or 0 when it raises none: for tables of failing cases.
#pragma once

#include <functional>

#include "host/dosfs/failure.h"

namespace testing_support {

inline dosfs::FailureCode RaisedCode(const std::function<void()>& step) {
  try {
    step();
  } catch (const dosfs::Failure& failure) {
    return failure.code();
  }
  return 0;
}

}  // namespace testing_support
