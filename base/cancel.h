// The job's cancel flag, its SIGTERM handler and the wait for input that
// gives up on it. The print server cancels a job with SIGTERM; the handler
// only raises this flag (nothing else is safe in a signal handler), and
// every loop that may wait for input or run long looks at it: the raster
// copy of the debug modes, the raster reader, the band encoder between
// lines, so that the printer is left at a page boundary, never inside a
// raster command.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <csignal>

namespace vk208 {

inline volatile std::sig_atomic_t gCancelRequested = 0;

inline bool cancelRequested() { return gCancelRequested != 0; }

extern "C" inline void vk208RaiseCancelFlag(int) { gCancelRequested = 1; }

// The filter's entry installs it before it reads anything.
inline void installCancelHandler() {
  struct sigaction action {};
  action.sa_handler = vk208RaiseCancelFlag;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and writes: the flag is looked at between
  // lines, and a write cut short by the signal must still complete. The
  // raster reader and the debug copy wait in poll, which the signal ends
  // all the same.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

// While an input is silent the flag is looked at this often, also when the
// signal slipped in just before the wait began.
inline constexpr int kCancelPollMilliseconds = 100;

// Waits until `fd` has data, its end or an error (which read then tells):
// true then, false as soon as the job is cancelled. The handler is installed
// with SA_RESTART, which would put a blocking read straight back to sleep;
// poll is never restarted after a signal, so a cancel ends the wait at once,
// and the timeout covers a signal that lands between the look at the flag
// and the wait.
inline bool waitForInput(int fd) {
  for (;;) {
    if (cancelRequested()) return false;
    pollfd waitFor{fd, POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, kCancelPollMilliseconds);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

}  // namespace vk208
