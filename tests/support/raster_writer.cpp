#include "support/raster_writer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vk208::test {

cups_page_header2_t grayHeader(uint32_t width, uint32_t height, unsigned dpi) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  std::strncpy(h.MediaClass, "", sizeof h.MediaClass);
  h.HWResolution[0] = dpi;
  h.HWResolution[1] = dpi;
  h.PageSize[0] = width * 72 / dpi;
  h.PageSize[1] = height * 72 / dpi;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_K;
  h.cupsNumColors = 1;
  h.NumCopies = 1;
  return h;
}

TestPage grayPage(uint32_t width, uint32_t height, const std::function<uint8_t(uint32_t, uint32_t)>& pixel) {
  TestPage page{grayHeader(width, height), std::vector<uint8_t>(static_cast<std::size_t>(width) * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) page.pixels[static_cast<std::size_t>(y) * width + x] = pixel(x, y);
  }
  return page;
}

TestPage blankPage(uint32_t width, uint32_t height) {
  return {grayHeader(width, height), std::vector<uint8_t>(static_cast<std::size_t>(width) * height, 0)};
}

std::vector<uint8_t> writeRaster(std::span<const TestPage> pages, cups_mode_t mode) {
  const int fd = memfd_create("raster", 0);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  cups_raster_t* raster = cupsRasterOpen(fd, mode);
  if (raster == nullptr) throw std::runtime_error("cupsRasterOpen failed");
  for (const TestPage& page : pages) {
    cups_page_header2_t header = page.header;
    if (cupsRasterWriteHeader2(raster, &header) == 0) throw std::runtime_error("cupsRasterWriteHeader2 failed");
    if (!page.pixels.empty()) {
      std::vector<uint8_t> copy = page.pixels;  // the writer takes a non-const buffer
      cupsRasterWritePixels(raster, copy.data(), static_cast<unsigned>(copy.size()));
    }
  }
  cupsRasterClose(raster);
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  if (pread(fd, bytes.data(), bytes.size(), 0) != size) throw std::runtime_error("pread failed");
  close(fd);
  return bytes;
}

std::vector<uint8_t> writeRaster(const TestPage& page, cups_mode_t mode) {
  return writeRaster(std::span<const TestPage>(&page, 1), mode);
}

}  // namespace vk208::test
