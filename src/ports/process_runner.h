// Running a host program on the program's screen: the interface the console's command runner
// calls, so the logic never touches pseudo-terminals itself and tests can inject a real runner.
#pragma once

#include <string>
#include <vector>

#include "ports/screen_image.h"
#include "ports/terminal.h"

namespace ports {

struct ProcessStart {
  std::string program;                   // host path of the program file, run as it is
  std::vector<std::string> arguments;    // argv[1] onwards
  std::vector<std::string> environment;  // "NAME=value" entries, in order
  std::string workingFolder;             // host folder; empty: the program's own
};

// How a run ended: where the program's cursor stands, and its exit status (128 + the signal
// that ended it).
struct ProcessEnd {
  CursorPosition cursor;
  int status = 0;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs `start` with the screen and keyboard: its output goes into `image` from the image's
  // cursor, and `display` is shown the image as the output arrives. Returns, once the program
  // has ended, where its cursor stands and its exit status. When the program cannot be started,
  // raises 7 for lack of memory and 5 for every other reason, with `image` as it was.
  virtual ProcessEnd run(const ProcessStart& start, ScreenImage& image, Terminal& display) = 0;
};

}  // namespace ports
