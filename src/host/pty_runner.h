// The process runner on Linux: the program runs in a pseudo-terminal of 80x25 whose output a
// terminal emulation writes into the program's screen image, while the user's bytes go to it.
#pragma once

#include "host/command_host.h"
#include "ports/process_runner.h"

namespace host {

class PtyRunner : public ports::ProcessRunner {
 public:
  // `input` gives the user's keystrokes and puts the modes back afterwards; nullptr: the child
  // gets no input (headless use).
  explicit PtyRunner(CommandHost* input = nullptr) : input_(input) {}

  ports::ProcessEnd run(const ports::ProcessStart& start, ports::ScreenImage& image,
                        ports::Terminal& display) override;

 private:
  CommandHost* input_;
};

}  // namespace host
