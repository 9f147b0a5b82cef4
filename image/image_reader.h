// Reads a page image file (PNG, TIFF or JPEG, told apart by its first bytes)
// back into plain samples, so that what the writer produced can be checked
// against the pixels it was given and shown by tools. Only the layouts the
// writer produces are read: gray, RGB or RGBA, 8 or 16 bits per sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk208 {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;       // 1 gray, 3 RGB, 4 RGBA
  uint32_t bitsPerSample = 0;  // 8 or 16
  std::vector<uint16_t> samples;  // rows top to bottom, channels interleaved

  uint16_t at(uint32_t x, uint32_t y, uint32_t channel = 0) const {
    return samples[(static_cast<std::size_t>(y) * width + x) * channels + channel];
  }
};

// 0 with *out filled, -1 for a file that cannot be read or decoded. Prints
// nothing.
int readImageFile(const std::string& path, DecodedImage* out);

}  // namespace vk208
