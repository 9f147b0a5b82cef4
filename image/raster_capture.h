// The debug copy of the raster input. In the debug modes the whole input is
// copied into a capture file in the debug directory before anything is
// printed, every page of the copy is rendered into an image file next to it,
// and the filter prints from the copy. Nothing here changes what is printed:
// every failure after the copy exists only ends the rendering, and a copy
// that falls short of an input that cannot be read again (a pipe, as under
// CUPS) hands back the rest of the input to be printed after the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vk208 {

// What the job reads after the capture when the copy fell short of a pipe:
// first the bytes of the chunk that was read but not written, then the rest
// of the input from its descriptor. The capture stays a prefix of the input,
// and capture, pending bytes and rest together are the input, byte for byte.
struct RasterTail {
  std::unique_ptr<uint8_t[]> pending;  // one copy chunk at most
  std::size_t pendingBytes = 0;
  std::size_t pendingNext = 0;  // first pending byte not yet handed on
  int fd = -1;                  // the input, owned by whoever gave it to the capture
};

// Copies the input into "<debugdir>/rasDat_<jobid>_<ticks>" and renders each
// page into "<debugdir>/rasterData_<jobid>_<ticks>_p<n>.<tif|jpg|png>" (format
// 0 TIFF, 1 JPEG, 2 PNG). Returns the capture descriptor, open for reading and
// writing at offset 0 and owned by the caller, or -1 when nothing was
// captured: diagnostics are off, the capture file cannot be created, or the
// copy failed while the input could still be rewound to where the copy began
// (the caller then prints from the input it has). When the copy fell short
// of an input that cannot be rewound (a full disk, a cancel), the capture is
// still handed back and *tail, when given, is set to what follows it: the
// caller prints from the capture, then the tail, and keeps inputFd open for
// it. Without a tail such a job prints only what the capture holds. The
// capture's page images are rendered from what it holds (none after a
// cancel). capturePath, when given, receives the capture file's path once
// every page header has been read, and is left empty otherwise; it is not
// touched when diagnostics are off.
int createImageDatafromCUPSRaster(int inputFd, int format, std::string* capturePath, RasterTail* tail = nullptr);

// A plain capture into a uniquely named "<debugdir>/rasDatXXXXXX", without
// page images. Same conventions.
int outputCUPSRaster(int inputFd, std::string* capturePath);

}  // namespace vk208
