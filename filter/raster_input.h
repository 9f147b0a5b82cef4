// The raster input as libcups reads it. The job's raster stream is opened on
// a read callback of this module instead of on the bare descriptor, for two
// reasons: a cancelled job must not sit in a read that waits for input
// (libcups' own reader retries interrupted reads), and a raster that breaks
// off must be told from one that ends where a page ends, which only the
// reads libcups asks for show. In the debug modes the job reads its raster
// capture first and, when the copy fell short of a pipe, the tail the
// capture handed back: the pending bytes, then the rest of the input, as
// one stream.
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/raster_capture.h"

namespace vk208 {

// Bytes read from the descriptor at a time into the input's own buffer.
inline constexpr std::size_t kRasterInputBufferBytes = std::size_t{64} << 10;

// Where the reads stood when a page header read began.
struct RasterReadMark {
  uint64_t requests = 0;
  uint64_t delivered = 0;
};

// One job's input, alive as long as the raster stream read through it.
struct RasterInput {
  int fd = -1;
  bool fdIsFile = false;       // a regular file never makes a read wait
  RasterTail* tail = nullptr;  // read once fd has ended; borrowed
  bool onTail = false;         // fd has ended: the tail's pending bytes come next
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t next = 0;  // first byte in buffer not yet handed to libcups
  std::size_t end = 0;   // one past the last byte read into buffer
  uint64_t delivered = 0;  // bytes handed to libcups since the stream was opened
  uint64_t requests = 0;   // reads libcups asked for
  std::size_t lastRequest = 0;  // the bytes libcups asked for in its latest read
  // What libcups asks for at a page boundary when it holds no bytes of the
  // stream: exactly one page header.
  std::size_t headerBytes = sizeof(cups_page_header2_t);
  std::array<uint8_t, 4> sync{};  // the first bytes handed over
  bool compressed = false;  // the sync word announces run-length coded lines
  bool ended = false;       // the descriptor reported the end of its data
  bool failed = false;      // a read failed: the input is broken
  bool cancelled = false;   // the wait for input was given up for a cancel

  RasterReadMark mark() const { return {requests, delivered}; }
  // After a page header read that failed: true when the raster simply ended
  // at the page boundary, false when it broke off (a header cut short, bytes
  // after the last page that are no header, a failing read). libcups asks
  // for a whole header and takes a read of nothing for the end only when it
  // holds no byte of the stream; bytes it held (read ahead of compressed
  // lines) make it ask for less, for another read-ahead, or for nothing.
  bool endedCleanlySince(RasterReadMark before) const {
    return !failed && requests == before.requests + 1 && lastRequest == headerBytes && delivered == before.delivered;
  }
};

// Opens a raster stream for reading on `input`, which must outlive it, as
// does the tail when one is given; no value when the buffer cannot be
// allocated (noMemory is raised then) or the input does not start with a
// raster sync word.
cups_raster_t* openRasterInput(RasterInput& input, int fd, bool* noMemory, RasterTail* tail = nullptr);

}  // namespace vk208
