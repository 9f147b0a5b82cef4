// Test rasters written by libcups itself, so the filter reads exactly what
// a real rasterizer would hand it.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vk208::test {

struct TestPage {
  cups_page_header2_t header;
  std::vector<uint8_t> pixels;  // line after line; fewer than the header claims ends the page early
};

// An 8-bit black-only page header as the CUPS chain makes for this printer.
cups_page_header2_t grayHeader(uint32_t width, uint32_t height, unsigned dpi = 300);

TestPage grayPage(uint32_t width, uint32_t height, const std::function<uint8_t(uint32_t x, uint32_t y)>& pixel);
TestPage blankPage(uint32_t width, uint32_t height);

// The bytes of a raster stream holding the pages, in the given mode.
std::vector<uint8_t> writeRaster(std::span<const TestPage> pages, cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED);
std::vector<uint8_t> writeRaster(const TestPage& page, cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED);

}  // namespace vk208::test
