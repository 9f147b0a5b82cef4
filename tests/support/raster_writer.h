// Test rasters written by libcups itself, so the filter reads exactly what
// a real rasterizer would hand it. One writer for the tests, the fuzz seed
// corpus and the benchmark inputs (its own library, vk208rasterwriter, built
// whenever any of them is).
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <span>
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

// A raster stream written to a descriptor as it is made, for pages too large
// to hold whole. The descriptor stays open; the stream is complete once the
// writer is gone.
class RasterWriter {
 public:
  RasterWriter(int fd, cups_mode_t mode);
  ~RasterWriter();
  RasterWriter(const RasterWriter&) = delete;
  RasterWriter& operator=(const RasterWriter&) = delete;

  // Whether libcups opened the stream; nothing is written when it did not.
  bool opened() const { return raster_ != nullptr; }
  // Starts a page; its pixels follow in any number of pieces. Each returns
  // whether libcups took it.
  bool startPage(const cups_page_header2_t& header);
  bool writePixels(std::span<const uint8_t> pixels);

 private:
  cups_raster_t* raster_;
};

}  // namespace vk208::test
