#include "filter/raster_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/alloc.h"
#include "base/cancel.h"

namespace vk208 {

namespace {

// libcups reads compressed lines through a read-ahead buffer of its own of
// at least 64 KiB, and asks for that much whenever it needs a byte or a few.
// Such a request is answered one byte at a time: libcups then never holds
// bytes it has not decoded, so the bytes handed over are the bytes consumed
// and a failed header read shows whether anything followed the last page.
// Every other request of a compressed stream is smaller (a header, a run of
// at most 128 pixels).
constexpr std::size_t kReadAheadRequest = std::size_t{64} << 10;

bool isCompressedSync(uint32_t sync) {
  return sync == CUPS_RASTER_SYNCv2 || sync == CUPS_RASTER_REVSYNCv2 || sync == CUPS_RASTER_SYNCapple ||
         sync == CUPS_RASTER_REVSYNCapple;
}

// The end of the capture is not the end of the input while a tail follows:
// its pending bytes come next (no read, no wait), then its descriptor.
bool nextSource(RasterInput& in) {
  RasterTail* tail = in.tail;
  if (tail == nullptr) return false;
  if (tail->pendingNext < tail->pendingBytes) {
    const std::size_t n = std::min(kRasterInputBufferBytes, tail->pendingBytes - tail->pendingNext);
    std::memcpy(in.buffer.get(), tail->pending.get() + tail->pendingNext, n);
    tail->pendingNext += n;
    in.next = 0;
    in.end = n;
    return true;
  }
  tail->pending.reset();
  if (tail->fd < 0 || tail->fd == in.fd) return false;
  in.fd = tail->fd;
  in.tail = nullptr;
  return true;
}

// Waits for input as long as the job is not cancelled. poll is never
// restarted after a signal, so a cancel ends the wait at once; the timeout
// covers a signal that arrives between the test of the flag and the wait.
bool refill(RasterInput& in) {
  if (in.ended || in.failed) return false;
  for (;;) {
    if (cancelRequested()) {
      in.cancelled = true;
      return false;
    }
    pollfd waitFor{in.fd, POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, kRasterInputPollMilliseconds);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // Anything else poll reports (hang-up, error) read tells in its own words.
    const ssize_t n = ::read(in.fd, in.buffer.get(), kRasterInputBufferBytes);
    if (n > 0) {
      in.next = 0;
      in.end = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      if (nextSource(in)) {
        if (in.next < in.end) return true;
        continue;
      }
      in.ended = true;
      return false;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    in.failed = true;
    return false;
  }
}

extern "C" ssize_t readRasterInput(void* context, unsigned char* bytes, size_t length) {
  RasterInput& in = *static_cast<RasterInput*>(context);
  if (length == 0) return 0;
  if (in.next == in.end && !refill(in)) return in.failed ? -1 : 0;
  if (in.compressed && length >= kReadAheadRequest) {
    // The common case of a compressed stream, once per run of pixels: kept short.
    *bytes = in.buffer[in.next++];
    ++in.delivered;
    return 1;
  }
  const std::size_t n = std::min(length, in.end - in.next);
  std::memcpy(bytes, in.buffer.get() + in.next, n);
  for (std::size_t k = 0; k < n && in.delivered + k < in.sync.size(); ++k) in.sync[in.delivered + k] = bytes[k];
  in.next += n;
  in.delivered += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

cups_raster_t* openRasterInput(RasterInput& input, int fd, bool* noMemory, RasterTail* tail) {
  if (noMemory != nullptr) *noMemory = false;
  input = RasterInput{};
  input.fd = fd;
  input.tail = tail;
  input.buffer = tryMakeBuffer(kRasterInputBufferBytes);
  if (!input.buffer) {
    if (noMemory != nullptr) *noMemory = true;
    return nullptr;
  }
  // The sync word is the first thing libcups reads; the stream's coding is
  // known before libcups asks for any line.
  cups_raster_t* raster = cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ);
  if (raster == nullptr) return nullptr;
  uint32_t sync = 0;
  std::memcpy(&sync, input.sync.data(), sizeof sync);
  input.compressed = isCompressedSync(sync);
  return raster;
}

}  // namespace vk208
