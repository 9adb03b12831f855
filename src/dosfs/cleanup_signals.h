// The signals a run is ended by from outside, whose handlers remove what the run left half
// done: one list for the host library's pending files and the small self-extracting stub.
// Header-only and string-free, for the stub.
#pragma once

#include <signal.h>

namespace dosfs {

// Every signal whose default action ends the process, but those of a fault in the program
// itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS: no cleanup is sound
// then). A closed terminal is SIGHUP, a closed pipe SIGPIPE, a CPU limit SIGXCPU.
inline constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE,
                                          SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                          SIGXCPU, SIGIO,   SIGPWR};

// Each of them, then the real-time signals, which end the process too.
template <typename Install>
void ForEachCleanupSignal(Install install) {
  for (int signal_number : kCleanupSignals) install(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    install(signal_number);
  }
}

// A write past the file size limit (ulimit -f) then fails with EFBIG instead of ending the
// process, so the caller's own error path cuts back what it wrote and says why. A caller that
// ignores or handles it already keeps its choice.
inline void IgnoreFileSizeSignal() {
  struct sigaction old {};
  if (::sigaction(SIGXFSZ, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace dosfs
