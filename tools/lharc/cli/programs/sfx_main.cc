// The archiver's own extracting stub, built when the small one cannot be (no musl, or a
// sanitizer or clang build).
#include <string>
#include <vector>

#include "dosfs/cleanup_signals.h"
#include "lharc.h"

int main(int argc, char** argv) {
  // A write past the file size limit fails and is reported, as in the archiver.
  dosfs::IgnoreFileSizeSignal();
  return lharc::cli::RunSelfExtractor(argc > 0 ? argv[0] : "NAME.EXE",
                                      std::vector<std::string>(argv + 1, argv + argc));
}
