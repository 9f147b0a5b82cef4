// The debug copy of the raster input. In the debug modes the whole input is
// copied into a capture file in the debug directory before anything is
// printed, every page of the copy is rendered into an image file next to it,
// and the filter prints from the copy. Nothing here changes what is printed:
// every failure after the copy exists only ends the rendering.
#pragma once

#include <string>

namespace vk208 {

// Copies the input into "<debugdir>/rasDat_<jobid>_<ticks>" and renders each
// page into "<debugdir>/rasterData_<jobid>_<ticks>_p<n>.<tif|jpg|png>" (format
// 0 TIFF, 1 JPEG, 2 PNG). Returns the capture descriptor, open for reading and
// writing at offset 0 and owned by the caller, or -1 when nothing was
// captured: diagnostics are off, the capture file cannot be created, or the
// copy failed while the input could still be rewound to where the copy began
// (the caller then prints from the input it has). capturePath, when given,
// receives the capture file's path once every page header has been read, and
// is left empty otherwise; it is not touched when diagnostics are off.
int createImageDatafromCUPSRaster(int inputFd, int format, std::string* capturePath);

// A plain capture into a uniquely named "<debugdir>/rasDatXXXXXX", without
// page images. Same conventions.
int outputCUPSRaster(int inputFd, std::string* capturePath);

}  // namespace vk208
