#pragma once
// SIGTERM, SIGHUP and SIGINT (a scheduler's time limit, the end of the session, Ctrl+C) as the
// requests to end the process. The signals are process-wide: every object of this class sees
// the same ones.

#include "platform/api/end_requests.h"

namespace norvex {

class TerminationSignals : public EndRequests {
 public:
  // Installs the handlers; safe to call more than once.
  void Install() override;
  bool Pending() const override { return Number() != 0; }
  // "シグナル N".
  std::u16string Description() const override;
  // 128 + the signal's number once a signal has come, else status.
  int ExitStatus(int status) const override;

  // The number of the first signal received, 0 while none has come.
  static int Number();
  // A descriptor that becomes readable when a signal has come, for a window's event loop.
  static int NotifyDescriptor();
};

}  // namespace norvex
