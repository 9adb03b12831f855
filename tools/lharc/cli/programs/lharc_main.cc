// LHARC: the archiver's program.
#include <string>
#include <vector>

#include "../lharc.h"

int main(int argc, char** argv) {
  return lharc::cli::RunLharc(std::vector<std::string>(argv + 1, argv + argc));
}
