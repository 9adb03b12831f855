// A program for the interpreter's tests: appends its own path and each argument, one a line,
// to the file RECORD_ARGS_FILE names; then ends with RECORD_STATUS or by RECORD_SIGNAL.
#include <signal.h>

#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* file = std::getenv("RECORD_ARGS_FILE")) {
    std::ofstream out(file, std::ios::app);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    out << "--\n";
  }
  if (const char* signal_text = std::getenv("RECORD_SIGNAL")) ::raise(std::atoi(signal_text));
  const char* status = std::getenv("RECORD_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}
