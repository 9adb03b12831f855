// Failure carrying a code, and the names of the codes in words.
#include "ports/failure.h"

#include <array>
#include <utility>

namespace ports {
namespace {

// Turns failure codes into words and into the exception that carries them. Building a Failure
// stores the code and the reason and then formats the whole message from both, looking the code up
// in the table and adding the reason and the number. The text is therefore ready before the throw,
// and what() hands back a stored string.
struct CodeName {
  FailureCode code;
  const char* name;
};

constexpr std::array kNames{
    CodeName{codes::kIllegalFunctionCall, "Illegal function call"},
    CodeName{codes::kOutOfMemory, "Out of memory"},
    CodeName{codes::kDeviceFault, "Device fault"},
    CodeName{codes::kFileNotFound, "File not found"},
    CodeName{codes::kDeviceIoError, "Device I/O error"},
    CodeName{codes::kDiskFull, "Disk full"},
    CodeName{codes::kInputPastEnd, "Input past end of file"},
    CodeName{codes::kBadFileName, "Bad file name"},
    CodeName{codes::kTooManyFiles, "Too many files"},
    CodeName{codes::kDeviceUnavailable, "Device unavailable"},
    CodeName{codes::kPermissionDenied, "Permission denied"},
    CodeName{codes::kDiskNotReady, "Disk not ready"},
    CodeName{codes::kDiskMediaError, "Disk-media error"},
    CodeName{codes::kAccessError, "Path/File access error"},
    CodeName{codes::kPathNotFound, "Path not found"},
};

}  // namespace

// what_ is declared after code_ and reason_, so both are set when DescribeFailure reads them
// through *this. Declaring it ahead of them would read members not yet constructed.
Failure::Failure(FailureCode code, std::string reason)
    : code_(code), reason_(std::move(reason)), what_(DescribeFailure(*this)) {}

void RaiseFailure(FailureCode code, std::string reason) {
  throw Failure(code, std::move(reason));
}

std::string FailureName(FailureCode code) {
  for (const auto& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  // A code without a table entry still gets a text: 99 is described as "Unprintable error (code
  // 99)".
  return "Unprintable error";
}

std::string DescribeFailure(const Failure& failure) {
  std::string text = FailureName(failure.code());
  if (!failure.reason().empty()) text += ": " + failure.reason();
  text += " (code " + std::to_string(failure.code()) + ")";
  return text;
}

}  // namespace ports
