// The pages the Printer Application tests and its benchmark print: a Letter
// page as an IPP client sends it (2550x3300 dots of 8-bit gray, 255 white)
// and the same page as the CUPS chain hands it to the filter (its imageable
// area, 2464x3200 dots from the top-left corner, as device black). The
// content has gray levels, glyph-like edges, marks along all four edges of
// the imageable area and ink beyond it, so a page cropped or shifted wrongly
// prints other dots.
#pragma once

#include <cstdint>
#include <string>

namespace vk208::test::app {

constexpr uint32_t kSheetWidth = 2550;
constexpr uint32_t kSheetHeight = 3300;
constexpr uint32_t kAreaWidth = 2464;
constexpr uint32_t kAreaHeight = 3200;

// The client's gray (255 white) at a dot of the sheet of page `page` (from 0).
uint8_t sheetGray(uint32_t page, uint32_t x, uint32_t y);

// Writes `pages` pages as a PWG raster (sgray_8, Letter, 300 dpi) to
// pwgPath and, when rasterPath is not empty, their imageable areas as a CUPS
// raster of device black to rasterPath. Returns an empty string or what failed.
std::string writePages(uint32_t pages, const std::string& pwgPath, const std::string& rasterPath);

}  // namespace vk208::test::app
