// Job cancellation. The print server cancels a job with SIGTERM; the handler
// only raises the flag of base/cancel.h, which the band encoder reads between
// lines, so the printer is left at a page boundary, never inside a raster
// command, and which the raster reader and the debug copy read while they
// wait for input.
#pragma once

#include "base/cancel.h"

namespace vk208 {

void installCancelHandler();

}  // namespace vk208
