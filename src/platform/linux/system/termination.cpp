/*
 * Turns the first SIGTERM, SIGHUP or SIGINT into a remembered number and a byte in a pipe, so that
 * code can either poll the number or wait on the pipe's read end. Handler and methods share this
 * state process-wide.
 */
#include "platform/linux/system/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/text.h"

namespace norvex {

namespace {

std::atomic<int> pending_signal{0};
int notify_pipe[2] = {-1, -1};

void OnSignal(int number) {
  // Only async-signal-safe work here: remember the first signal and wake the event loop.
  int none = 0;
  pending_signal.compare_exchange_strong(none, number);
  if (notify_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(notify_pipe[1], &byte, 1);
  }
}

}  // namespace

void TerminationSignals::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pipe comes before the handlers, which write to it. If it fails, both ends stay -1 and
    // only polling works.
    if (pipe(notify_pipe) == 0) {
      for (int fd : notify_pipe) {
        // A full pipe then fails the handler's write instead of blocking it.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGHUP, SIGINT}) sigaction(number, &action, nullptr);
  });
}

int TerminationSignals::Number() { return pending_signal.load(); }

int TerminationSignals::NotifyDescriptor() { return notify_pipe[0]; }

std::u16string TerminationSignals::Description() const { return u"シグナル " + Decimal(Number()); }

int TerminationSignals::ExitStatus(int status) const {
  const int number = Number();
  // SIGTERM, number 15, gives 143.
  return number != 0 ? 128 + number : status;
}

}  // namespace norvex
