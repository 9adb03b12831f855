// Failures: a service that cannot do its work throws a Failure carrying its code;
// the program's trap (core/) is the one place that decides what follows.
#pragma once

#include <exception>
#include <string>

namespace ports {

// A whole number from 1 to 255; 53 means "file not found", 5 an argument out of range.
using FailureCode = int;

namespace codes {
inline constexpr FailureCode kIllegalFunctionCall = 5;
inline constexpr FailureCode kOutOfMemory = 7;
inline constexpr FailureCode kDeviceFault = 25;
inline constexpr FailureCode kFileNotFound = 53;
inline constexpr FailureCode kDeviceIoError = 57;
inline constexpr FailureCode kDiskFull = 61;
inline constexpr FailureCode kInputPastEnd = 62;
inline constexpr FailureCode kBadFileName = 64;
inline constexpr FailureCode kTooManyFiles = 67;
inline constexpr FailureCode kDeviceUnavailable = 68;
inline constexpr FailureCode kPermissionDenied = 70;
inline constexpr FailureCode kDiskNotReady = 71;
inline constexpr FailureCode kDiskMediaError = 72;
inline constexpr FailureCode kAccessError = 75;
inline constexpr FailureCode kPathNotFound = 76;
}  // namespace codes

class Failure : public std::exception {
 public:
  // reason: why, in words, when there is more to say than the code's name (may be empty).
  explicit Failure(FailureCode code, std::string reason = {});
  FailureCode code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  FailureCode code_;
  std::string reason_;
  std::string what_;
};

[[noreturn]] void RaiseFailure(FailureCode code, std::string reason = {});

// The name of a failure in words, e.g. "File not found" for 53.
std::string FailureName(FailureCode code);

// One line for the user: the name, the reason if any, and the code.
std::string DescribeFailure(const Failure& failure);

}  // namespace ports
