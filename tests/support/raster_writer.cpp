/*
 * Builds 8-bit gray pages in memory and has libcups encode them as CUPS raster bytes. A page is a
 * header plus its pixel rows; writeRaster passes each page through a RasterWriter into an
 * anonymous memory file and reads the file back. The read must wait until the writer is destroyed,
 * because closing the stream completes it.
 */
#include "support/raster_writer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vk208::test {

cups_page_header2_t grayHeader(uint32_t width, uint32_t height, unsigned dpi) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = dpi;
  h.HWResolution[1] = dpi;
  // Page size is in points and rounds down: 2480 pixels at 300 dpi give 2480 * 72 / 300 = 595. The
  // dpi must not be zero.
  h.PageSize[0] = width * 72 / dpi;
  h.PageSize[1] = height * 72 / dpi;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  // At one byte per pixel a line is exactly width bytes, with no padding, which is the layout
  // grayPage fills.
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_K;
  h.cupsNumColors = 1;
  h.NumCopies = 1;
  return h;
}

TestPage grayPage(uint32_t width, uint32_t height, const std::function<uint8_t(uint32_t, uint32_t)>& pixel) {
  // Widening before the multiplication keeps the product from wrapping at 32 bits on large pages.
  TestPage page{grayHeader(width, height), std::vector<uint8_t>(static_cast<std::size_t>(width) * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) page.pixels[static_cast<std::size_t>(y) * width + x] = pixel(x, y);
  }
  return page;
}

TestPage blankPage(uint32_t width, uint32_t height) {
  return {grayHeader(width, height), std::vector<uint8_t>(static_cast<std::size_t>(width) * height, 0)};
}

RasterWriter::RasterWriter(int fd, cups_mode_t mode) : raster_(cupsRasterOpen(fd, mode)) {}

RasterWriter::~RasterWriter() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
}

bool RasterWriter::startPage(const cups_page_header2_t& header) {
  if (raster_ == nullptr) return false;
  cups_page_header2_t copy = header;  // libcups takes a non-const header
  return cupsRasterWriteHeader2(raster_, &copy) != 0;
}

bool RasterWriter::writePixels(std::span<const uint8_t> pixels) {
  if (raster_ == nullptr) return false;
  // Nothing to write counts as success, without a call to libcups.
  if (pixels.empty()) return true;
  std::vector<uint8_t> copy(pixels.begin(), pixels.end());  // and non-const pixels
  // A short write is a failure too: libcups must take every byte.
  return cupsRasterWritePixels(raster_, copy.data(), static_cast<unsigned>(copy.size())) == copy.size();
}

std::vector<uint8_t> writeRaster(std::span<const TestPage> pages, cups_mode_t mode) {
  // Closed after the writer, which flushes into it.
  struct Memfd {
    int fd = memfd_create("raster", 0);
    ~Memfd() {
      if (fd >= 0) close(fd);
    }
  } file;
  if (file.fd < 0) throw std::runtime_error("memfd_create failed");
  {
    RasterWriter writer(file.fd, mode);
    if (!writer.opened()) throw std::runtime_error("cupsRasterOpen failed");
    for (const TestPage& page : pages) {
      if (!writer.startPage(page.header)) throw std::runtime_error("cupsRasterWriteHeader2 failed");
      // Pixels a page cannot take are the test's to choose: not an error.
      (void)writer.writePixels(page.pixels);
    }
  }
  const off_t size = lseek(file.fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  // pread takes its own offset, so it starts at byte 0 although the seek left the position at the
  // end.
  if (pread(file.fd, bytes.data(), bytes.size(), 0) != size) throw std::runtime_error("pread failed");
  return bytes;
}

std::vector<uint8_t> writeRaster(const TestPage& page, cups_mode_t mode) {
  return writeRaster(std::span<const TestPage>(&page, 1), mode);
}

}  // namespace vk208::test
