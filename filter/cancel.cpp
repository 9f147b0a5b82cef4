#include "filter/cancel.h"

namespace vk208 {

namespace {

extern "C" void onTerminate(int) { gCancelRequested = 1; }

}  // namespace

void installCancelHandler() {
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and writes: the flag is looked at between
  // lines, and a write cut short by the signal must still complete. The
  // raster reader and the debug copy wait in poll, which the signal ends
  // all the same.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace vk208
