// A PNG file read into 8-bit gray pixels, one byte a pixel, for the
// printer's image path. PAPPL 1.3's own PNG filter returns from libpng's
// error handler and, on every early exit, calls png_read_end, which fails
// again and jumps back into the same cleanup: a PNG it refuses (wider than
// its limit, pixels not square) or one that is damaged spins a core for
// ever, and Cancel-Job cannot stop it. The app decodes the file itself:
// every libpng error ends the read once, the limits are checked from the
// header before anything is allocated, and the caller may stop it between
// rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vk208::app {

// The largest image the printer takes: PAPPL's own limits
// (papplSystemGetMaxImageSize), the pixel buffer in bytes included.
struct ImageLimits {
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  std::size_t max_bytes = std::size_t{1} << 30;
};

struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int ppi = 0;                        // 0: the file does not say
  std::vector<unsigned char> pixels;  // rows top to bottom, 0 = black, 255 = white
};

enum class PngOutcome {
  kRead,
  kNotPng,      // no PNG signature
  kDamaged,     // libpng refused it, or it ends early (its IEND chunk included)
  kTooLarge,    // beyond ImageLimits
  kNotSquare,   // pHYs gives different horizontal and vertical resolutions
  kStopped,     // the caller's stop() said so
  kUnreadable,  // the file cannot be opened, or no memory
};

struct PngRead {
  PngOutcome outcome = PngOutcome::kUnreadable;
  std::string detail;  // libpng's message, or the image's size when too large
  GrayImage image;     // only for kRead
};

// Decodes the file. Transparent parts are white; color becomes gray.
// stop() is asked every few rows; it may be empty.
PngRead readPngGray(const char* filename, const ImageLimits& limits, const std::function<bool()>& stop = {});

// Why a PngRead is not kRead, in plain English, to follow "The PNG image
// cannot be printed: ".
std::string pngProblem(const PngRead& read, const ImageLimits& limits);

}  // namespace vk208::app
