// The job's cancel flag. The print server cancels a job with SIGTERM; the
// handler (filter/cancel) only raises this flag, and every loop that may
// wait for input or run long looks at it: the raster copy of the debug
// modes, the raster reader, the band encoder between lines.
#pragma once

#include <csignal>

namespace vk208 {

inline volatile std::sig_atomic_t gCancelRequested = 0;

inline bool cancelRequested() { return gCancelRequested != 0; }

// While an input is silent the flag is looked at this often, also when the
// signal slipped in just before the wait began.
inline constexpr int kCancelPollMilliseconds = 100;

}  // namespace vk208
