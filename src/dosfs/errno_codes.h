// The one table that turns a failed system call's errno into a failure code.
#pragma once

#include <string>

#include "ports/failure.h"

namespace dosfs {

// The code for errno `err`. ENOENT is "file not found" (53) unless `missing_parent` says the
// folder holding the file is what is missing (76). Errors the table does not name give
// `otherwise`.
ports::FailureCode CodeForErrno(int err, ports::FailureCode otherwise, bool missing_parent = false);

// ENOENT on `host_path`: 76 when its folder is missing too, else 53.
ports::FailureCode CodeForMissing(const std::string& host_path);

// Throws the failure for errno `err` met on `host_path`, naming the path and the system's words.
[[noreturn]] void RaiseErrno(int err, const std::string& host_path, ports::FailureCode otherwise);

}  // namespace dosfs
