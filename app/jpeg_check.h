// What a JPEG file's markers say, read before PAPPL's decoder runs: whether
// the file is whole (PAPPL's decoder takes a JPEG that ends early as a
// warning and prints the missing part as grey, so a cut file would print
// as a success), the image's size, its JFIF resolution and its number of
// scans (the driver refuses an image PAPPL cannot print, or would take
// minutes to decode, before it is decoded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vk208::app {

struct JpegInfo {
  bool complete = false;  // SOI through every scan to EOI; data after EOI (camera trailers) is allowed
  std::uint32_t width = 0;   // of the first frame header (SOFn)
  std::uint32_t height = 0;
  int components = 0;
  bool progressive = false;  // SOF2, SOF6, SOF10, SOF14
  // What libjpeg keeps of a progressive image while its scans come: every
  // DCT coefficient of every component, two bytes each.
  std::uint64_t coefficient_bytes = 0;
  int density_unit = 0;  // of the last JFIF APP0: 0 none, 1 per inch, 2 per cm
  unsigned x_density = 0;
  unsigned y_density = 0;
  unsigned scans = 0;  // SOS segments
};

JpegInfo jpegInfo(std::span<const unsigned char> data);

// jpegInfo of a file's contents; not complete when it cannot be read.
JpegInfo jpegFileInfo(const std::string& path);

}  // namespace vk208::app
