/*
 * Turns a raster byte stream into cropped lines, pulling bytes only as they are needed, so it can
 * follow a document that is still arriving. The stream's start is read once and fixes byte order,
 * header size and compression; then each page goes through its header, a fresh page state and line
 * groups until none is left. The next header follows straight after a page's last line, so that
 * page must be read to its end first. The page state carries the position, the reused line buffer
 * and whether the data ended early.
 */
#include "app/raster_stream.h"

#include "base/cups_handles.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace vk208::app {

namespace {
// The width of one store of a run's pixels.
constexpr unsigned kStore = 32;
constexpr unsigned kRun = 128;  // the longest run a count byte gives
}  // namespace

// Moves the unread bytes to the front to make room, so spans from earlier peeks are no longer
// valid afterwards. A full buffer counts as success though nothing is read. When the source gives
// nothing, the unread bytes stay.
bool ByteSource::fill() {
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buffer_.size()) return true;
  const ssize_t n = read_(buffer_.data() + end_, buffer_.size() - end_);
  if (n <= 0) return false;
  end_ += static_cast<std::size_t>(n);
  return true;
}

std::span<const unsigned char> ByteSource::peekMore(std::size_t size) {
  // Without this cap the loop would never end: a full buffer makes fill() return true without
  // adding a byte. The result is shorter than asked when the source ends first.
  size = std::min(size, buffer_.size());
  while (end_ - pos_ < size && fill()) {
  }
  return {buffer_.data() + pos_, std::min(size, end_ - pos_)};
}

// The next byte as 0 to 255, or -1. It suits only an empty buffer: with the source at its end it
// gives -1 even if unread bytes remain.
int ByteSource::refillNext() {
  if (!fill() || pos_ == end_) return -1;
  return buffer_[pos_++];
}

std::optional<RasterFormat> readRasterStart(ByteSource& in) {
  const std::span<const unsigned char> start = in.peek(4);
  if (start.size() < 4) return std::nullopt;
  RasterFormat f;
  // Taken in the host's byte order, so a REVSYNC value means that the header words were written in
  // the other order.
  std::memcpy(&f.sync, start.data(), sizeof f.sync);
  in.skip(4);
  switch (f.sync) {
    case CUPS_RASTER_SYNC:
    case CUPS_RASTER_SYNCv1:
    case CUPS_RASTER_SYNCv2:
    case CUPS_RASTER_SYNCapple: break;
    case CUPS_RASTER_REVSYNC:
    case CUPS_RASTER_REVSYNCv1:
    case CUPS_RASTER_REVSYNCv2:
    case CUPS_RASTER_REVSYNCapple: f.swapped = true; break;
    default: return std::nullopt;
  }
  f.apple = f.sync == CUPS_RASTER_SYNCapple || f.sync == CUPS_RASTER_REVSYNCapple;
  // Only compressed formats have a repeat byte before each line and run codes within it; the
  // others hold plain bytes.
  f.compressed = f.apple || f.sync == CUPS_RASTER_SYNCv2 || f.sync == CUPS_RASTER_REVSYNCv2;
  f.header_bytes = rasterHeaderBytes(f.sync);
  if (f.apple) {
    // The rest of "UNIRAST\0" and a page count libcups does not keep.
    if (in.peek(8).size() < 8) return std::nullopt;
    in.skip(8);
  }
  return f;
}

namespace {

// Apple's numbers have a fixed byte order whatever the host's: bytes 0, 0, 2, 88 give 2 * 256 + 88
// = 600.
std::uint32_t bigEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The colour spaces libcups knows how many colours of.
bool knownColorSpace(std::uint32_t space) {
  switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_WHITE:
    case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_CMY:
    case CUPS_CSPACE_YMC:
    case CUPS_CSPACE_CIEXYZ:
    case CUPS_CSPACE_CIELab:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
    case CUPS_CSPACE_RGBA:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_CMYK:
    case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_KCMY:
    case CUPS_CSPACE_GMCK:
    case CUPS_CSPACE_GMCS:
    case CUPS_CSPACE_KCMYcm: return true;
    default:
      return (space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF) ||
             (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF);
  }
}

// Apple raster's 32-byte page header, as libcups fills a page header from it.
void appleHeader(const unsigned char* a, cups_page_header2_t& h) {
  // Indexed by the header's colour space byte together with kColors, so the two tables must stay
  // in step. A byte past their end becomes a one-colour device space. No colour count may be 0, as
  // the bits per pixel are divided by it.
  static constexpr std::array<cups_cspace_t, 7> kSpaces{CUPS_CSPACE_SW,  CUPS_CSPACE_SRGB, CUPS_CSPACE_CIELab,
                                                        CUPS_CSPACE_ADOBERGB, CUPS_CSPACE_W, CUPS_CSPACE_RGB,
                                                        CUPS_CSPACE_CMYK};
  static constexpr std::array<unsigned, 7> kColors{1, 3, 3, 3, 1, 3, 4};
  std::snprintf(h.MediaClass, sizeof h.MediaClass, "%s", "PwgRaster");
  h.cupsBitsPerPixel = a[0];
  h.cupsColorSpace = a[1] < kSpaces.size() ? kSpaces[a[1]] : CUPS_CSPACE_DEVICE1;
  h.cupsNumColors = a[1] < kColors.size() ? kColors[a[1]] : 1;
  h.cupsBitsPerColor = h.cupsBitsPerPixel / h.cupsNumColors;
  h.cupsWidth = bigEndian(a + 12);
  h.cupsHeight = bigEndian(a + 16);
  h.cupsBytesPerLine = h.cupsWidth * h.cupsBitsPerPixel / 8;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.HWResolution[0] = h.HWResolution[1] = bigEndian(a + 20);
  if (h.HWResolution[0] > 0) {
    // Points, rounded down: 4960 pixels at 600 dpi give 4960 * 72 / 600 = 595. A resolution of 0
    // leaves the size at 0 instead of dividing by it.
    h.PageSize[0] = h.cupsWidth * 72 / h.HWResolution[0];
    h.PageSize[1] = h.cupsHeight * 72 / h.HWResolution[1];
  }
  h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 0;  // libcups does not read the file's count
  h.cupsInteger[CUPS_RASTER_PWG_AlternatePrimary] = 0xffffff;
  h.cupsInteger[CUPS_RASTER_PWG_PrintQuality] = a[3];
  // 2 sets both Duplex and Tumble, 3 and above only Duplex, 0 and 1 neither.
  if (a[2] >= 2) h.Duplex = CUPS_TRUE;
  if (a[2] == 2) h.Tumble = CUPS_TRUE;
  h.MediaPosition = a[5];
}

}  // namespace

HeaderRead readPageHeader(ByteSource& in, const RasterFormat& format, cups_page_header2_t& h) {
  const std::span<const unsigned char> bytes = in.peek(format.header_bytes);
  if (bytes.empty()) return HeaderRead::kEnded;
  if (bytes.size() < format.header_bytes) return HeaderRead::kDamaged;
  // Fields that the file's header does not reach, or that appleHeader does not set, must read as 0
  // and not as the previous page's values.
  std::memset(&h, 0, sizeof h);
  if (format.apple) {
    appleHeader(bytes.data(), h);
  } else {
    std::memcpy(&h, bytes.data(), format.header_bytes);
    if (format.swapped) {
      // The words from AdvanceDistance on, as libcups swaps them.
      constexpr std::size_t kWords = 81;
      constexpr std::size_t kFirst = offsetof(cups_page_header2_t, AdvanceDistance);
      static_assert(kFirst + kWords * 4 <= sizeof(cups_page_header2_t));
      auto* base = reinterpret_cast<unsigned char*>(&h) + kFirst;
      for (std::size_t k = 0; k < kWords; ++k) {
        std::uint32_t word;
        std::memcpy(&word, base + 4 * k, 4);
        word = __builtin_bswap32(word);
        std::memcpy(base + 4 * k, &word, 4);
      }
    }
  }
  // The header is consumed before its values are judged, so a damaged result from here on leaves
  // the source past it.
  in.skip(format.header_bytes);
  const bool v1 = format.sync == CUPS_RASTER_SYNCv1 || format.sync == CUPS_RASTER_REVSYNCv1;
  if ((v1 || h.cupsNumColors == 0) && !knownColorSpace(rawField(h.cupsColorSpace))) return HeaderRead::kDamaged;
  // Despite its name this ends as bytes, rounded up: 24 bits chunked give (24 + 7) / 8 = 3, 1 bit
  // gives 1. A line must hold a whole number of such units.
  unsigned bpp = (rawField(h.cupsColorOrder) == CUPS_ORDER_CHUNKED ? h.cupsBitsPerPixel : h.cupsBitsPerColor) + 7;
  bpp = std::max(bpp / 8, 1u);
  const bool taken = h.cupsBitsPerPixel > 0 && h.cupsBitsPerPixel <= 240 && h.cupsBitsPerColor > 0 &&
                     h.cupsBitsPerColor <= 16 && h.cupsBytesPerLine > 0 && h.cupsBytesPerLine <= 0x7fffffff &&
                     h.cupsHeight != 0 && h.cupsBytesPerLine % bpp == 0;
  return taken ? HeaderRead::kPage : HeaderRead::kDamaged;
}

PageRead startPage(const RasterFormat& format, const cups_page_header2_t& header, const PageCrop& crop) {
  PageRead page;
  page.format = format;
  // The width is in bytes, and so are the run lengths and crop columns compared with it; they
  // equal pixels only at 8 bits per pixel.
  page.source_width = header.cupsBytesPerLine;
  page.source_height = header.cupsHeight;
  // The value that fills the rest of a line after code 128: 0xff where the highest value is white,
  // else 0. It is the source's value, before any inversion.
  switch (rawField(header.cupsColorSpace)) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_ADOBERGB: page.clear = 0xff; break;
    default: page.clear = 0x00; break;
  }
  page.crop = crop;
  // The extra kStore bytes take what fillRun writes past the end of the crop.
  page.line.resize(std::size_t{crop.width} + kStore);
  return page;
}

namespace {

std::uint8_t shade(std::uint8_t v, bool invert) { return invert ? static_cast<std::uint8_t>(255 - v) : v; }

// `count` pixels of one value in whole wide stores (the line has room for
// the last one past its end): most runs are a few dozen pixels, and a call
// to memset for each costs more than the pixels.
void fillRun(unsigned char* to, std::uint8_t value, unsigned count) {
  // A count of 33 writes 64 bytes, 31 too many. Runs must therefore be written from left to right,
  // so that the next one overwrites the excess.
  for (unsigned k = 0; k < count; k += kStore) std::memset(to + k, value, kStore);
}

// Writes the part of source columns [x, x + count) inside the crop: a run
// of `value`, or the literal bytes at `literal`.
struct LineWriter {
  unsigned char* line;  // nothing: the line is only read
  unsigned from;
  unsigned end;
  bool invert;

  void run(unsigned x, unsigned count, const unsigned char* literal, std::uint8_t value) const {
    if (!line) return;
    // With from 10 and end 50, a run at x 0 of 20 is cut to columns 10 to 19: it lands at the
    // line's start, and literal bytes are taken from the eleventh on.
    const unsigned a = std::max(x, from);
    const unsigned b = std::min(x + count, end);
    if (a >= b) return;
    unsigned char* to = line + (a - from);
    if (!literal) {
      fillRun(to, shade(value, invert), b - a);
    } else if (invert) {
      const unsigned char* in = literal + (a - x);
      for (unsigned k = 0; k < b - a; ++k) to[k] = static_cast<unsigned char>(255 - in[k]);
    } else {
      std::memcpy(to, literal + (a - x), b - a);
    }
  }
  // A run inside the crop, as most are.
  void inside(unsigned x, unsigned count, std::uint8_t value) const {
    if (line && x >= from && x + count <= end) {
      fillRun(line + (x - from), shade(value, invert), count);
    } else {
      run(x, count, nullptr, value);
    }
  }
};

// One compressed line's runs from `p`, which holds all of them (a line
// takes at most two bytes a pixel): no look at the buffer's end per byte.
const unsigned char* readBufferedLine(const unsigned char* p, const PageRead& page, const LineWriter& w) {
  const unsigned width = page.source_width;
  unsigned x = 0;
  while (x < width) {
    const unsigned code = *p++;
    // Code 128 clears the rest of the line. Above it, 257 - code literal bytes follow, so 254
    // copies 3; below it, the next byte is repeated code + 1 times, so 4 gives 5.
    if (code == 128) {
      w.run(x, width - x, nullptr, page.clear);
      x = width;
    } else if (code > 128) {
      const unsigned n = std::min(257u - code, width - x);
      w.run(x, n, p, 0);
      p += n;
      x += n;
    } else {
      const unsigned n = std::min(code + 1, width - x);
      w.inside(x, n, *p++);
      x += n;
    }
  }
  return p;
}

// One source line's runs; false when the document ends inside it.
bool readLine(ByteSource& in, const PageRead& page, const LineWriter& w) {
  const unsigned width = page.source_width;
  unsigned x = 0;
  if (!page.format.compressed) {
    // Goes in short pieces because a peek never returns more than the buffer holds, and a line may
    // be longer than that.
    while (x < width) {
      const unsigned n = std::min(width - x, kRun);
      const std::span<const unsigned char> bytes = in.peek(n);
      if (bytes.size() < n) return false;
      w.run(x, n, bytes.data(), 0);
      in.skip(n);
      x += n;
    }
    return true;
  }
  const std::span<const unsigned char> ready = in.buffered();
  // This check is what lets readBufferedLine go without bounds checks. Near the document's end, or
  // with little buffered, the loop below takes the same codes but asks only for bytes the line
  // really has, so it does not wait for later ones.
  if (ready.size() >= 2 * std::size_t{width}) {
    in.skip(static_cast<std::size_t>(readBufferedLine(ready.data(), page, w) - ready.data()));
    return true;
  }
  while (x < width) {
    const int code = in.next();
    if (code < 0) return false;
    if (code == 128) {
      w.run(x, width - x, nullptr, page.clear);
      x = width;
    } else if (code > 128) {
      const unsigned n = std::min(257u - static_cast<unsigned>(code), width - x);
      const std::span<const unsigned char> bytes = in.peek(n);
      if (bytes.size() < n) return false;
      w.run(x, n, bytes.data(), 0);
      in.skip(n);
      x += n;
    } else {
      const unsigned n = std::min(static_cast<unsigned>(code) + 1, width - x);
      const int value = in.next();
      if (value < 0) return false;
      w.inside(x, n, static_cast<std::uint8_t>(value));
      x += n;
    }
  }
  return true;
}

}  // namespace

// Decodes one line and sets `kept` to how many of its repeats fall inside the crop; 0 with true
// means the line was only passed over. False means the page is finished or, with page.cut set,
// that the data ended early.
bool readLineGroup(ByteSource& in, PageRead& page, unsigned& kept) {
  kept = 0;
  if (page.cut || page.lines_read >= page.source_height) return false;
  unsigned lines = 1;
  if (page.format.compressed) {
    const int repeat = in.next();
    if (repeat < 0) {
      page.cut = true;
      return false;
    }
    lines = static_cast<unsigned>(repeat) + 1;
  }
  // Lines past the page's last one are dropped, as libcups drops them.
  const unsigned first = page.lines_read;
  lines = std::min(lines, page.source_height - first);
  const PageCrop& c = page.crop;
  const unsigned kept_from = std::max(first, c.y0);
  const unsigned kept_to = std::min(first + lines, c.y0 + c.height);
  const unsigned keep = kept_to > kept_from ? kept_to - kept_from : 0;
  // A line outside the crop still has to be decoded, since only its codes tell where the next one
  // starts; the null pointer stops the writing.
  const LineWriter w{keep > 0 ? page.line.data() : nullptr, c.x0, c.x0 + c.width, c.invert};
  if (!readLine(in, page, w)) {
    page.cut = true;
    return false;
  }
  // Must follow readLine, whose last store may spill into these columns. With 100 source columns
  // and a crop from 20 of width 100, bytes 80 to 99 are set; a crop wholly beyond the source is
  // set from 0.
  if (keep > 0 && c.x0 + c.width > page.source_width) {
    // White where the source has no columns.
    const unsigned from = std::max(c.x0, page.source_width) - c.x0;
    std::memset(page.line.data() + from, 0, c.width - from);
  }
  // Counted only once the line is whole, so a cut line is in neither total.
  page.lines_read += lines;
  page.lines_written += keep;
  kept = keep;
  return true;
}

}  // namespace vk208::app
