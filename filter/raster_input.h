// The raster input as libcups reads it. The job's raster stream is opened on
// a read callback of this module instead of on the bare descriptor, for two
// reasons: a cancelled job must not sit in a read that waits for input
// (libcups' own reader retries interrupted reads), and a raster that breaks
// off must be told from one that ends where a page ends, which only the
// count of bytes handed to libcups shows. In the debug modes the job reads
// its raster capture first and, when the copy fell short of a pipe, the
// tail the capture handed back: the pending bytes, then the rest of the
// input, as one stream.
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/raster_capture.h"

namespace vk208 {

// Bytes read from the descriptor at a time.
inline constexpr std::size_t kRasterInputBufferBytes = std::size_t{64} << 10;
// While the input is silent the cancel flag is looked at this often, also
// when the signal slipped in just before the wait began.
inline constexpr int kRasterInputPollMilliseconds = 100;

// One job's input, alive as long as the raster stream read through it.
struct RasterInput {
  int fd = -1;
  RasterTail* tail = nullptr;  // read once fd has ended; borrowed
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t next = 0;  // first byte in buffer not yet handed to libcups
  std::size_t end = 0;   // one past the last byte read into buffer
  uint64_t delivered = 0;  // bytes handed to libcups since the stream was opened
  std::array<uint8_t, 4> sync{};  // the first bytes handed over
  bool compressed = false;  // the sync word announces run-length coded lines
  bool ended = false;       // the descriptor reported the end of its data
  bool failed = false;      // a read failed: the input is broken
  bool cancelled = false;   // the wait for input was given up for a cancel
};

// Opens a raster stream for reading on `input`, which must outlive it, as
// does the tail when one is given; no value when the buffer cannot be
// allocated (noMemory is raised then) or the input does not start with a
// raster sync word.
cups_raster_t* openRasterInput(RasterInput& input, int fd, bool* noMemory, RasterTail* tail = nullptr);

}  // namespace vk208
