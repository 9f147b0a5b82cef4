// Job cancellation. The print server cancels a job with SIGTERM; the handler
// only raises a flag, which the band encoder reads between lines, so the
// printer is left at a page boundary, never inside a raster command, and
// which the raster reader reads while it waits for input.
#pragma once

#include <csignal>

namespace vk208 {

extern volatile std::sig_atomic_t gCancelRequested;

void installCancelHandler();
inline bool cancelRequested() { return gCancelRequested != 0; }

}  // namespace vk208
