// The job's cancel flag and the wait for input that gives up on it. The
// print server cancels a job with SIGTERM; the handler (filter/cancel) only
// raises this flag, and every loop that may wait for input or run long
// looks at it: the raster copy of the debug modes, the raster reader, the
// band encoder between lines.
#pragma once

#include <poll.h>

#include <cerrno>
#include <csignal>

namespace vk208 {

inline volatile std::sig_atomic_t gCancelRequested = 0;

inline bool cancelRequested() { return gCancelRequested != 0; }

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
