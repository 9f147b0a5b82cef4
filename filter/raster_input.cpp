#include "filter/raster_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/alloc.h"
#include "base/cancel.h"
#include "base/cups_handles.h"

namespace vk208 {

namespace {

bool isRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool isCompressedSync(uint32_t sync) {
  return sync == CUPS_RASTER_SYNCv2 || sync == CUPS_RASTER_REVSYNCv2 || sync == CUPS_RASTER_SYNCapple ||
         sync == CUPS_RASTER_REVSYNCapple;
}

// Reads from the input's current source into `into`, waiting for it as long
// as the job is not cancelled. The bytes read; 0 at the end of the input or
// for a cancel, -1 when a read failed. The end of the capture is not the end
// of the input while a tail follows: its pending bytes come next (no read,
// no wait), then its descriptor.
ssize_t fill(RasterInput& in, std::span<uint8_t> into) {
  if (in.failed) return -1;
  if (in.ended) return 0;
  for (;;) {
    if (in.onTail) {
      RasterTail& tail = *in.tail;
      if (tail.pendingNext < tail.pendingBytes) {
        const std::size_t n = std::min(into.size(), tail.pendingBytes - tail.pendingNext);
        std::memcpy(into.data(), tail.pending.get() + tail.pendingNext, n);
        tail.pendingNext += n;
        return static_cast<ssize_t>(n);
      }
      tail.pending.reset();
      in.tail = nullptr;
      in.onTail = false;
      if (tail.fd < 0 || tail.fd == in.fd) break;
      in.fd = tail.fd;
      in.fdIsFile = isRegularFile(in.fd);
    }
    // poll reports a regular file readable at once: for a file it would be a
    // system call per read that tells nothing, so only the flag is looked at.
    if (in.fdIsFile ? cancelRequested() : !waitForInput(in.fd)) {
      in.cancelled = true;
      return 0;
    }
    const ssize_t n = ::read(in.fd, into.data(), into.size());
    if (n > 0) return n;
    if (n == 0) {
      if (in.tail == nullptr) break;
      in.onTail = true;
      continue;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    in.failed = true;
    return -1;
  }
  in.ended = true;
  return 0;
}

// libcups asks for a page header, a row's repeat count, a run of pixels or
// (through a compressed stream's buffer of at least 64 KiB) a read-ahead.
// What the input buffered goes first, never more. With nothing buffered, a
// compressed stream's request is read straight into libcups' memory: libcups
// asks for less than 16 bytes only through its read-ahead, and for more only
// when its buffer is empty, so either way the bytes belong there, and a copy
// through this buffer would cost a copy of the whole stream. An uncompressed
// stream asks line by line: short requests go through the buffer, so that
// they cost no read each, and only a request as long as the buffer is read
// straight.
extern "C" ssize_t readRasterInput(void* context, unsigned char* bytes, size_t length) {
  RasterInput& in = *static_cast<RasterInput*>(context);
  ++in.requests;
  in.lastRequest = length;
  if (length == 0) return 0;
  std::size_t n = 0;
  if (in.next == in.end && (in.compressed || length >= kRasterInputBufferBytes)) {
    const ssize_t got = fill(in, std::span<uint8_t>(bytes, length));
    if (got <= 0) return got;
    n = static_cast<std::size_t>(got);
  } else {
    if (in.next == in.end) {
      const ssize_t got = fill(in, std::span<uint8_t>(in.buffer.get(), kRasterInputBufferBytes));
      if (got <= 0) return got;
      in.next = 0;
      in.end = static_cast<std::size_t>(got);
    }
    n = std::min(length, in.end - in.next);
    std::memcpy(bytes, in.buffer.get() + in.next, n);
    in.next += n;
  }
  for (std::size_t k = 0; k < n && in.delivered + k < in.sync.size(); ++k) in.sync[in.delivered + k] = bytes[k];
  in.delivered += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

cups_raster_t* openRasterInput(RasterInput& input, int fd, bool* noMemory, RasterTail* tail) {
  if (noMemory != nullptr) *noMemory = false;
  input = RasterInput{};
  input.fd = fd;
  input.fdIsFile = isRegularFile(fd);
  input.tail = tail;
  input.buffer = tryMakeBuffer(kRasterInputBufferBytes);
  if (!input.buffer) {
    if (noMemory != nullptr) *noMemory = true;
    return nullptr;
  }
  // The sync word is the first thing libcups reads; the stream's coding and
  // header length are known before libcups asks for a header.
  cups_raster_t* raster = cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ);
  if (raster == nullptr) return nullptr;
  uint32_t sync = 0;
  std::memcpy(&sync, input.sync.data(), sizeof sync);
  input.headerBytes = rasterHeaderBytes(sync);
  input.compressed = isCompressedSync(sync);
  return raster;
}

}  // namespace vk208
