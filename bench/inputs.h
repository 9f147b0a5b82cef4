// Benchmark inputs: deterministic 8-bit gray pages of photo-like, text-like
// and other content, written as CUPS raster streams by libcups itself, so
// the filter and the read floor see exactly what a rasterizer would hand
// them.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paper.h"

namespace vk208::bench {

enum class Content {
  kPhoto,   // gradients under strong noise: no line repeats, nothing compresses
  kText,    // lines of glyph-like strokes, about 8% ink, wide white margins
  kBlank,   // all white
  kBlack,   // all black
  kNoise,   // uniform random bytes
  kRamp,    // a horizontal gray ramp, every line the same
  kSparse,  // a few isolated dots and short runs per line
};

std::optional<Content> contentNamed(std::string_view name);
const char* contentName(Content content);

struct PageSpec {
  Content content = Content::kPhoto;
  uint32_t width = 2480;
  uint32_t height = 3300;
  uint32_t bytesPerLine = 0;  // 0: the width; more pads every line
  unsigned dpi = kDotsPerInch;
  uint32_t seed = 1;
};

// "kind:WIDTHxHEIGHT[:bpl=N][:dpi=N][:seed=N]", e.g. "photo:2480x3300".
std::optional<PageSpec> parsePageSpec(std::string_view text);

// An 8-bit black-only header as the CUPS chain makes for this printer.
cups_page_header2_t pageHeader(const PageSpec& spec);

// Fills `line` (bytesPerLine bytes) with line y of the page. Padding bytes
// beyond the width get content too, so that a filter that reads them shows.
void renderLine(const PageSpec& spec, uint32_t y, std::span<uint8_t> line);

// Writes the pages as one raster stream to `path`: compressed ("RaS2"),
// through libcups' line decoder, or uncompressed ("RaS3"), as Ghostscript
// and the Printer Application hand pages to the filter. Returns false when
// the file cannot be written.
bool writeRasterFile(const std::string& path, std::span<const PageSpec> pages, bool compressed = true);

}  // namespace vk208::bench
