// LHARC: the archiver's program.
#include <string>
#include <vector>

#include "dosfs/cleanup_signals.h"
#include "lharc.h"

int main(int argc, char** argv) {
  // A write past the file size limit fails and is reported, whichever file it was.
  dosfs::IgnoreFileSizeSignal();
  return lharc::cli::RunLharc(std::vector<std::string>(argv + 1, argv + argc));
}
