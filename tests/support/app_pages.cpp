#include "support/app_pages.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/cups_handles.h"

namespace vk208::test::app {
namespace {

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

// Glyph-like strokes in lines of text: stems and bars with hard edges, some
// of them gray, so every halftone sees both edges and levels.
uint8_t textGray(uint32_t page, uint32_t x, uint32_t y) {
  constexpr uint32_t kLeading = 48;
  constexpr uint32_t kGlyphHeight = 30;
  constexpr uint32_t kAdvance = 22;
  const uint32_t line = y / kLeading;
  const uint32_t gy = y % kLeading;
  const uint32_t glyph = x / kAdvance;
  const uint32_t gx = x % kAdvance;
  if (gy >= kGlyphHeight) return 255;
  const uint32_t shape = mix(page * 7919u + line * 104729u + glyph);
  if (shape % 7 == 0) return 255;  // a space between words
  const uint32_t stem = 2 + (shape >> 3) % 4;
  const uint32_t bar = 4 + (shape >> 5) % 20;
  const bool inStem = gx >= stem && gx < stem + 3 && gy >= ((shape >> 9) & 1) * 10;
  const bool inSecond = ((shape >> 10) & 1) != 0 && gx >= 14 && gx < 17 && gy >= 8;
  const bool inBar = gy >= bar && gy < bar + 3 && gx >= stem && gx < 17;
  if (!inStem && !inSecond && !inBar) return 255;
  return ((shape >> 12) & 3) == 0 ? 96 : 0;
}

}  // namespace

uint8_t sheetGray(uint32_t page, uint32_t x, uint32_t y) {
  // Beyond the imageable area: ink the filter must never see.
  if (x >= kAreaWidth || y >= kAreaHeight) return static_cast<uint8_t>(((x + y) / 16) % 2 == 0 ? 0 : 64);
  // Marks along the four edges of the area, each in a rhythm of its own, and
  // shifted by the page number so that the pages of a job differ.
  if (x < 6) return ((y + page * 5) / 16) % 3 == 0 ? 0 : 255;
  if (x >= kAreaWidth - 6) return ((y + page * 3) / 24) % 2 == 0 ? 0 : 200;
  if (y < 6) return ((x + page * 7) / 20) % 2 == 0 ? 0 : 255;
  if (y >= kAreaHeight - 6) return ((x + page * 11) / 12) % 3 == 0 ? 30 : 255;
  // A corner mark at the top left that says which way the page goes.
  if (x < 60 && y < 30) return 0;
  // A wedge of eleven gray levels, then a smooth ramp, then text.
  if (y >= 100 && y < 400 && x >= 100 && x < 2364) return static_cast<uint8_t>(255 - ((x - 100) * 11 / 2264) * 255 / 10);
  if (y >= 400 && y < 600 && x >= 100 && x < 2364) return static_cast<uint8_t>((x - 100) * 255 / 2263);
  if (x >= 100 && x < 2364 && y >= 700 && y < 3100) return textGray(page, x - 100, y - 700);
  return 255;
}

std::string writePages(uint32_t pages, const std::string& pwgPath, const std::string& rasterPath) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  const Fd pwgFd{::open(pwgPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (pwgFd.fd < 0) return "cannot write " + pwgPath;
  const Fd rasFd{rasterPath.empty() ? -1 : ::open(rasterPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (!rasterPath.empty() && rasFd.fd < 0) return "cannot write " + rasterPath;
  {
    const RasterHandle pwg(cupsRasterOpen(pwgFd.fd, CUPS_RASTER_WRITE_PWG));
    const RasterHandle ras(rasFd.fd < 0 ? nullptr : cupsRasterOpen(rasFd.fd, CUPS_RASTER_WRITE_COMPRESSED));
    if (!pwg || (rasFd.fd >= 0 && !ras)) return "cupsRasterOpen failed";

    cups_page_header2_t sheet;
    if (!cupsRasterInitPWGHeader(&sheet, pwgMediaForPWG("na_letter_8.5x11in"), "sgray_8", 300, 300, "one-sided",
                                 nullptr)) {
      return "cupsRasterInitPWGHeader failed";
    }
    sheet.cupsInteger[0] = pages;  // TotalPageCount

    // The header gstoraster writes for this PPD's Letter page.
    cups_page_header2_t area;
    std::memset(&area, 0, sizeof area);
    area.HWResolution[0] = area.HWResolution[1] = 300;
    area.PageSize[0] = 612;
    area.PageSize[1] = 792;
    area.ImagingBoundingBox[1] = 24;
    area.ImagingBoundingBox[2] = 591;
    area.ImagingBoundingBox[3] = 792;
    area.cupsWidth = kAreaWidth;
    area.cupsHeight = kAreaHeight;
    area.cupsBitsPerColor = area.cupsBitsPerPixel = 8;
    area.cupsBytesPerLine = kAreaWidth;
    area.cupsColorOrder = CUPS_ORDER_CHUNKED;
    area.cupsColorSpace = CUPS_CSPACE_K;
    area.cupsNumColors = 1;
    area.NumCopies = 1;
    std::strcpy(area.cupsPageSizeName, "Letter");

    std::vector<uint8_t> line(kSheetWidth);
    for (uint32_t page = 0; page < pages; ++page) {
      if (!cupsRasterWriteHeader2(pwg.get(), &sheet) || (ras && !cupsRasterWriteHeader2(ras.get(), &area))) {
        return "cupsRasterWriteHeader2 failed";
      }
      for (uint32_t y = 0; y < kSheetHeight; ++y) {
        for (uint32_t x = 0; x < kSheetWidth; ++x) line[x] = sheetGray(page, x, y);
        if (cupsRasterWritePixels(pwg.get(), line.data(), kSheetWidth) != kSheetWidth) return "PWG write failed";
        if (!ras || y >= kAreaHeight) continue;
        for (uint32_t x = 0; x < kAreaWidth; ++x) line[x] = static_cast<uint8_t>(255 - line[x]);
        if (cupsRasterWritePixels(ras.get(), line.data(), kAreaWidth) != kAreaWidth) return "raster write failed";
      }
    }
  }
  return {};
}

}  // namespace vk208::test::app
