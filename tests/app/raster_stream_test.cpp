// The lines the app hands the filter are the very pixels libcups decodes
// from the client's stream, cropped and inverted as the imageable area asks: PWG (compressed, big-endian), CUPS v3
// (uncompressed) and Apple raster, in several crops, and streams that
// libcups reads in its own way (a literal run past the line's end, run code
// 128, a group of lines past the page's end, a document cut inside a line).
#include "app/raster_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vk208::app {
namespace {

using Bytes = std::vector<unsigned char>;

struct Memory {
  const Bytes* bytes;
  std::size_t at = 0;
};

ssize_t readMemory(void* context, unsigned char* to, std::size_t size) {
  auto& m = *static_cast<Memory*>(context);
  const std::size_t n = std::min(size, m.bytes->size() - m.at);
  std::memcpy(to, m.bytes->data() + m.at, n);
  m.at += n;
  return static_cast<ssize_t>(n);
}

ssize_t writeMemory(void* context, unsigned char* from, std::size_t size) {
  auto& out = *static_cast<Bytes*>(context);
  out.insert(out.end(), from, from + size);
  return static_cast<ssize_t>(size);
}

cups_page_header2_t grayHeader(unsigned width, unsigned height, cups_cspace_t space = CUPS_CSPACE_SW) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = space;
  h.cupsNumColors = 1;
  h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
  return h;
}

// A page with long runs, literal stretches and repeated lines.
Bytes pagePixels(unsigned width, unsigned height, unsigned seed) {
  Bytes p(std::size_t{width} * height, 255);
  for (unsigned y = 0; y < height; ++y) {
    if ((y / 7 + seed) % 3 == 0) continue;  // blank bands: groups of lines
    for (unsigned x = 0; x < width; ++x) {
      const unsigned v = (x * 37 + y * 11 + seed * 5) % 256;
      p[std::size_t{y} * width + x] = (x / 50) % 2 ? static_cast<unsigned char>(v) : static_cast<unsigned char>(x % 256);
    }
  }
  return p;
}

Bytes writeStream(cups_mode_t mode, const std::vector<Bytes>& pages, const cups_page_header2_t& header) {
  Bytes out;
  cups_raster_t* r = cupsRasterOpenIO(writeMemory, &out, mode);
  for (const Bytes& page : pages) {
    cups_page_header2_t h = header;
    cupsRasterWriteHeader2(r, &h);
    cupsRasterWritePixels(r, const_cast<unsigned char*>(page.data()), static_cast<unsigned>(page.size()));
  }
  cupsRasterClose(r);
  return out;
}

// A page as libcups gives it: its lines until one fails to read.
struct Decoded {
  cups_page_header2_t header{};
  Bytes pixels;
  unsigned lines = 0;
};

std::vector<Decoded> decode(const Bytes& stream) {
  Memory m{&stream};
  std::vector<Decoded> pages;
  cups_raster_t* r = cupsRasterOpenIO(readMemory, &m, CUPS_RASTER_READ);
  if (!r) return pages;
  Decoded d;
  while (cupsRasterReadHeader2(r, &d.header)) {
    d.pixels.clear();
    d.lines = 0;
    Bytes line(d.header.cupsBytesPerLine);
    for (unsigned y = 0; y < d.header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(r, line.data(), d.header.cupsBytesPerLine) != d.header.cupsBytesPerLine) break;
      d.pixels.insert(d.pixels.end(), line.begin(), line.end());
      ++d.lines;
    }
    pages.push_back(d);
    if (d.lines < d.header.cupsHeight) break;
  }
  cupsRasterClose(r);
  return pages;
}

// What the app gave the filter before: whole decoded lines, cropped and
// inverted, white where the source has none.
Bytes expectedCrop(const Decoded& page, const PageCrop& c) {
  Bytes out;
  const unsigned width = page.header.cupsBytesPerLine;
  for (unsigned y = c.y0; y < std::min(page.lines, c.y0 + c.height); ++y) {
    for (unsigned x = c.x0; x < c.x0 + c.width; ++x) {
      const unsigned char v = x < width ? page.pixels[std::size_t{y} * width + x] : 0;
      out.push_back(x < width && c.invert ? static_cast<unsigned char>(255 - v) : v);
    }
  }
  return out;
}

struct Transcoded {
  std::vector<Bytes> pages;  // the filter's lines of each page
  std::vector<bool> cut;
  HeaderRead last = HeaderRead::kEnded;
};

// The app's reading: every page through the crop, white lines added where
// a page is whole.
Transcoded transcode(const Bytes& stream, const PageCrop& crop) {
  Transcoded t;
  Memory m{&stream};
  ByteSource in{[&m](unsigned char* to, std::size_t size) { return readMemory(&m, to, size); }};
  const std::optional<RasterFormat> format = readRasterStart(in);
  if (!format) return t;
  cups_page_header2_t header;
  while ((t.last = readPageHeader(in, *format, header)) == HeaderRead::kPage) {
    PageCrop c = crop;
    c.invert = header.cupsColorSpace != CUPS_CSPACE_K;
    PageRead page = startPage(*format, header, c);
    Bytes lines;
    unsigned kept = 0;
    while (readLineGroup(in, page, kept)) {
      for (unsigned k = 0; k < kept; ++k) lines.insert(lines.end(), croppedLine(page).begin(), croppedLine(page).end());
    }
    if (!page.cut) lines.resize(lines.size() + std::size_t{whiteLinesLeft(page)} * c.width, 0);
    t.pages.push_back(lines);
    t.cut.push_back(page.cut);
    if (page.cut) break;
  }
  return t;
}

void expectSamePixels(const Bytes& stream, const PageCrop& crop) {
  const std::vector<Decoded> source = decode(stream);
  const Transcoded t = transcode(stream, crop);
  ASSERT_EQ(t.pages.size(), source.size());
  for (std::size_t k = 0; k < source.size(); ++k) {
    PageCrop c = crop;
    c.invert = source[k].header.cupsColorSpace != CUPS_CSPACE_K;
    Bytes want = expectedCrop(source[k], c);
    const bool whole = source[k].lines == source[k].header.cupsHeight;
    ASSERT_EQ(t.cut[k], !whole) << "page " << k + 1;
    // The white lines after the source's last one.
    if (whole) want.resize(std::size_t{crop.width} * crop.height, 0);
    EXPECT_EQ(t.pages[k], want) << "page " << k + 1;
  }
}

TEST(RasterStream, CroppedPagesDecodeToTheClientsPixels) {
  constexpr unsigned kWidth = 300;
  constexpr unsigned kHeight = 120;
  const std::vector<Bytes> pages{pagePixels(kWidth, kHeight, 0), pagePixels(kWidth, kHeight, 1)};
  struct Case {
    const char* name;
    cups_mode_t mode;
    cups_cspace_t space;
  };
  for (const Case& k : {Case{"pwg sgray", CUPS_RASTER_WRITE_PWG, CUPS_CSPACE_SW},
                        Case{"pwg black", CUPS_RASTER_WRITE_PWG, CUPS_CSPACE_K},
                        Case{"cups v3 uncompressed", CUPS_RASTER_WRITE, CUPS_CSPACE_SW},
                        Case{"apple", CUPS_RASTER_WRITE_APPLE, CUPS_CSPACE_SW}}) {
    const Bytes stream = writeStream(k.mode, pages, grayHeader(kWidth, kHeight, k.space));
    for (const PageCrop crop : {PageCrop{0, kWidth, 0, kHeight, false}, PageCrop{17, 250, 9, 100, false},
                                PageCrop{60, 300, 30, 200, false}, PageCrop{299, 5, 119, 3, false},
                                PageCrop{310, 20, 0, 10, false}}) {
      SCOPED_TRACE(std::string{k.name} + " crop x0=" + std::to_string(crop.x0) + " w=" + std::to_string(crop.width) +
                   " y0=" + std::to_string(crop.y0) + " h=" + std::to_string(crop.height));
      expectSamePixels(stream, crop);
    }
  }
}

// One PWG page of `width` x `height` gray whose line data is `data`.
Bytes pwgPage(unsigned width, unsigned height, const Bytes& data) {
  cups_page_header2_t h = grayHeader(width, height);
  Bytes out = writeStream(CUPS_RASTER_WRITE_PWG, {}, h);
  Bytes header;
  {
    cups_raster_t* r = cupsRasterOpenIO(writeMemory, &header, CUPS_RASTER_WRITE_PWG);
    cupsRasterWriteHeader2(r, &h);
    cupsRasterClose(r);
  }
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

TEST(RasterStream, OddRunsReadAsLibcupsReadsThem) {
  const PageCrop crop{2, 6, 1, 3, false};
  struct Case {
    const char* name;
    unsigned height;
    Bytes data;
  };
  const std::vector<Case> cases{
      // Literal runs longer than the line end at the line; the bytes after
      // are the next line's.
      {"literal past the line", 3, {0, 0x80 + 1, 1, 2, 3, 4, 5, 6, 7, 8, 0, 7, 9, 1, 0x11, 0x22}},
      // 128 leaves the rest of the line white.
      {"code 128", 2, {1, 0xfe, 0x40, 0x41, 0x80}},
      // A repeat longer than the line.
      {"repeat past the line", 2, {0, 100, 0x33, 0, 100, 0x44}},
      // A group of lines longer than the page ends with the page.
      {"lines past the page", 3, {200, 7, 0x10}},
      // The document ends inside the third line.
      {"cut inside a line", 4, {0, 7, 0x10, 0, 7, 0x20, 0, 0xfd, 1, 2}},
      // ... and at a line group's start.
      {"cut at a group", 4, {1, 7, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSamePixels(pwgPage(8, c.height, c.data), crop);
  }
}

TEST(RasterStream, HeadersEndOrBreakAsLibcupsSeesThem) {
  const Bytes page = writeStream(CUPS_RASTER_WRITE_PWG, {pagePixels(16, 4, 0)}, grayHeader(16, 4));
  const PageCrop crop{0, 16, 0, 4, false};
  EXPECT_EQ(transcode(page, crop).last, HeaderRead::kEnded);
  Bytes short_header = page;
  short_header.insert(short_header.end(), page.begin() + 4, page.begin() + 100);  // half a header after page 1
  EXPECT_EQ(transcode(short_header, crop).last, HeaderRead::kDamaged);
  Bytes no_height = page;
  no_height.insert(no_height.end(), page.begin() + 4, page.begin() + 4 + sizeof(cups_page_header2_t));
  const std::size_t height_at = no_height.size() - sizeof(cups_page_header2_t) + offsetof(cups_page_header2_t, cupsHeight);
  std::fill_n(no_height.begin() + static_cast<std::ptrdiff_t>(height_at), 4, 0);
  EXPECT_EQ(transcode(no_height, crop).last, HeaderRead::kDamaged);
  const Bytes not_raster{'%', 'P', 'D', 'F', '-', '1'};
  Memory n{&not_raster};
  ByteSource in{[&n](unsigned char* to, std::size_t size) { return readMemory(&n, to, size); }};
  EXPECT_FALSE(readRasterStart(in).has_value());
}

}  // namespace
}  // namespace vk208::app
