// The other LZH tools the tests and benchmarks read our archives with: jlha found under either
// of its names, and unar's command line.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support {

// The command that runs jlha, the Java LZH archiver: "jlha", or "lha" where the alternatives
// point that name at it; empty when neither is. Told apart by its usage, which it prints when
// run without arguments and which opens with "jLHA".
inline std::string FindJlha() {
  for (const char* name : {"jlha", "lha"}) {
    if (!HaveProgram(name)) continue;
    const Program usage{{name}, ".", {}, {}, std::nullopt, true};
    if (RunProgram(usage).out.rfind("jLHA", 0) == 0) return name;
  }
  return "";
}

// The command line of unar extracting `archive` into a folder of our choosing, as it is (no
// folder of its own, no archive inside unpacked).
inline std::vector<std::string> UnarExtract(const std::string& archive, const std::string& into) {
  return {"unar", "-q", "-f", "-D", "-nr", "-o", into, archive};
}

}  // namespace testing_support
