// A stand-in archiver for the end-to-end tests: it records how it was called and behaves on
// the screen and keyboard as its first argument says, so the tests can predict every row.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "e2e/fake_archiver.h"

namespace {

void Record(int argc, char** argv) {
  std::ofstream record(e2e::fake::kRecordFile, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) record << (i > 1 ? "\t" : "") << argv[i];
  record << "\n";
  std::ofstream(e2e::fake::kPidFile, std::ios::binary) << ::getpid() << " " << ::getppid() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Record(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string lines = e2e::fake::kLines;
  if (mode.rfind(lines, 0) == 0) {
    const int count = std::atoi(mode.c_str() + lines.size());
    for (int k = 1; k <= count; ++k) std::cout << e2e::fake::LineText(k) << "\n";
  } else if (mode == e2e::fake::kBottom) {
    std::cout << "\x1b[25;1H" << e2e::fake::kBottomText;
  } else if (mode == e2e::fake::kAsk) {
    std::cout << e2e::fake::kAskPrompt << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    std::cout << "HELLO " << answer << "\n";
  } else if (mode == e2e::fake::kDisorder) {
    // Red on blue, then left set; the alternate screen and the hidden cursor never undone.
    std::cout << "\x1b[?1049h\x1b[?25l\x1b[31;44m" << e2e::fake::kDisorderText << "\n";
  } else if (mode == e2e::fake::kArgs) {
    for (int i = 2; i < argc; ++i) std::cout << "[" << argv[i] << "]\n";
  } else {
    std::cerr << "fake archiver: unknown behaviour '" << mode << "'\n";
    return 2;
  }
  std::cout << std::flush;
  return 0;
}
