// Renders a decoded printer stream into the pages the printer would print:
// one 1-bit bitmap per page at 300 dpi, rows advanced by line feeds, each
// raster command's dots placed from the current left margin, the page as wide
// as the media width command says. The preview tool shows these pages, and
// the end-to-end tests compare them with the halftoned raster they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/paper.h"
#include "command/stream_decoder.h"

namespace vk208 {

// Bounds of one rendered page, so that a stream of absurd feeds or widths
// cannot exhaust the machine: the widest row the media width command can
// announce, and the bitmap bytes a page may take (longer pages are cut off,
// with a warning).
inline constexpr uint64_t kMaxRenderedWidth = uint64_t{0xFFFF} * 8;
inline constexpr uint64_t kMaxRenderedBytes = uint64_t{64} << 20;

// The job setup values as the stream last set them; empty where the stream
// never sent the command.
struct StreamSetup {
  std::optional<uint32_t> twoPly;
  std::optional<uint32_t> density;       // the command value, 0..250
  std::optional<uint32_t> formFeedMode;  // 0 No, 1 Fixed, 2 End, 3 Ret
  std::optional<uint32_t> perforated;
  std::optional<uint32_t> mediaWidthBytes;
  std::optional<uint32_t> mediaLength;   // cut sheet, dot lines
  std::optional<uint32_t> rollLength;    // roll, dot lines; 0xFFFF endless
};

struct RenderedPage {
  uint32_t number = 0;     // 1 for the first page
  std::size_t offset = 0;  // of the page's first command
  uint32_t width = 0;      // dots: the media width, or the widest dot without one
  uint32_t height = 0;     // dot lines: the sheet or roll length, else the lines used
  // height rows of rowBytes() each; dot x of row y is bit 7 - x % 8 of byte
  // y * rowBytes() + x / 8, and a set bit prints.
  std::vector<uint8_t> bits;
  uint32_t rasterCommands = 0;
  uint32_t fedLines = 0;   // dot lines advanced by line feeds
  uint64_t dots = 0;       // printed dots inside the page
  bool endedByPageFeed = true;

  uint32_t rowBytes() const { return (width + 7) / 8; }
  bool dot(uint32_t x, uint32_t y) const {
    return x < width && y < height && (bits[static_cast<std::size_t>(y) * rowBytes() + x / 8] & (0x80u >> (x % 8))) != 0;
  }
};

struct RenderWarning {
  std::size_t offset;  // of the first command the warning is about
  std::string message;
};

struct RenderedStream {
  StreamSetup setup;
  std::vector<RenderedPage> pages;
  std::vector<RenderWarning> warnings;
};

// Every page feed ends a page, so the paper feed at the end of a job shows as
// a page without dots. Commands after the last page feed that move paper or
// place dots make a final page with endedByPageFeed false, and a warning
// unless the decoder stopped at a malformed command (which it reports).
// Dots outside the page (beyond the media width, below the sheet or roll
// length) are left out of the bitmap and reported with the offset, row and
// dot of the first one; so is raster data longer than the printer's line
// buffer. Rendering follows the commands the decoder delivered, also when it
// stopped at a malformed command.
RenderedStream renderStream(const DecodedStream& stream);

}  // namespace vk208
