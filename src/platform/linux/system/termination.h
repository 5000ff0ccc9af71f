#pragma once
// SIGTERM, SIGHUP and SIGINT (a scheduler's time limit, the end of the session, Ctrl+C) are
// caught, so that the process ends through its exit sequence and its log is written.

namespace norvex {

class TerminationSignals {
 public:
  // Installs the handlers; safe to call more than once.
  static void Install();
  // The number of the first signal received, 0 while none has come.
  static int Pending();
  // A descriptor that becomes readable when a signal has come, for a window's event loop.
  static int NotifyDescriptor();
  // The exit status of a process ending with status: 128 + the signal's number once a signal
  // has come (the shell's convention, so that a scheduler can tell a cut run from a whole one),
  // else status.
  static int ExitStatus(int status);
};

}  // namespace norvex
