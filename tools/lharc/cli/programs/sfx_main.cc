// The self-extracting stub: put in front of an archive by "LHARC s".
#include <string>
#include <vector>

#include "../lharc.h"

int main(int argc, char** argv) {
  return lharc::cli::RunSelfExtractor(std::vector<std::string>(argv + 1, argv + argc));
}
