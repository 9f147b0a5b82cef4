/*
 * Turns a short textual page description into raster pages whose pixels are computed on demand.
 * parsePageSpec yields the PageSpec, pageHeader derives the CUPS header from it, and renderLine
 * picks a generator by content kind and fills one line; writeRasterFile drives the last two for
 * each page. Pseudo-random choices come from hashOf over the seed and coordinates or indexes, and
 * no state passes from one line to the next, so lines can be rendered in any order and a spec
 * gives the same bytes again.
 */
#include "bench/inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "support/raster_writer.h"

namespace vk208::bench {

namespace {

struct ContentName {
  Content content;
  const char* name;
};
// Both name lookups scan this table, so a new kind needs a row here as well as a case in
// renderLine. pageOf in bench/micro.cpp also holds seven slots indexed by the enum value.
constexpr std::array<ContentName, 7> kContentNames = {{
    {Content::kPhoto, "photo"},
    {Content::kText, "text"},
    {Content::kBlank, "blank"},
    {Content::kBlack, "black"},
    {Content::kNoise, "noise"},
    {Content::kRamp, "ramp"},
    {Content::kSparse, "sparse"},
}};

// One SplitMix64 step. The addition comes first because the shifts and multiplications alone would
// map 0 to 0.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

uint64_t hashOf(uint32_t seed, uint64_t a, uint64_t b) { return mix(mix(mix(seed) ^ a) ^ b); }

// A triangle wave of the given period, 0 at 0 and `amplitude` at the half
// period: smooth enough to look like shading, cheap enough for tall pages.
int triangle(uint32_t x, uint32_t period, int amplitude) {
  const uint32_t phase = x % period;
  const uint32_t half = period / 2;
  const uint32_t up = phase < half ? phase : period - phase;
  // With period 1700 and amplitude 120, x = 425 gives 425 * 120 / 850 = 60, and x = 1275 gives 60
  // again on the way down. The period must be at least 2, or half is zero.
  return static_cast<int>(static_cast<int64_t>(up) * amplitude / half);
}

void photoLine(const PageSpec& spec, uint32_t y, std::span<uint8_t> line) {
  const int rowShade = triangle(y + 400, 2300, 150);
  uint64_t noise = 0;
  for (uint32_t x = 0; x < line.size(); ++x) {
    // One hash serves eight pixels: each takes the low seven bits as grain from -64 to 63, then
    // shifts a byte away.
    if (x % 8 == 0) noise = hashOf(spec.seed, y, x);
    // The shade runs from 20 to 20 + 270 * 3 / 4 = 222, so with grain the sum can leave 0..255 and
    // needs the clamp. Adding y / 3 slants the gradient.
    const int shade = 20 + (triangle(x + y / 3, 1700, 120) + rowShade) * 3 / 4;
    const int grain = static_cast<int>(noise & 0x7F) - 64;
    noise >>= 8;
    line[x] = static_cast<uint8_t>(std::clamp(shade + grain, 0, 255));
  }
}

// Text set in lines of glyph boxes: stems and bars of three pixels, with a
// gray column at the left of each stem as anti-aliasing leaves it.
constexpr uint32_t kTextMargin = 150;
constexpr uint32_t kLeading = 50;
constexpr uint32_t kGlyphHeight = 30;
constexpr uint32_t kGlyphAdvance = 24;
constexpr uint32_t kLinesPerParagraph = 12;

// Derives one of 48 shapes per seed from bits of a single hash, so a glyph number looks the same
// wherever it recurs. The right stem starts at column 15 at most and is three wide, which leaves
// at least six of the 24 columns white between letters.
uint8_t glyphPixel(uint32_t seed, uint64_t glyph, uint32_t gx, uint32_t gy) {
  const uint64_t shape = hashOf(seed, 0xF0A7, glyph % 48);
  const uint32_t stemA = 2 + static_cast<uint32_t>(shape & 3);
  const uint32_t stemB = 12 + static_cast<uint32_t>((shape >> 2) & 3);
  const bool tall = ((shape >> 4) & 1) != 0;
  const uint32_t barY = 4 + static_cast<uint32_t>((shape >> 5) % 20);
  const uint32_t top = tall ? 0 : 10;
  const bool inStemA = gy >= top && gx >= stemA && gx < stemA + 3;
  const bool inStemB = ((shape >> 10) & 1) != 0 && gy >= 10 && gx >= stemB && gx < stemB + 3;
  const bool inBar = gy >= barY && gy < barY + 3 && gx >= stemA && gx < stemB + 3;
  const bool inFoot = gy >= kGlyphHeight - 3 && ((shape >> 11) & 1) != 0 && gx >= stemA && gx < stemB;
  if (inStemA && gx == stemA) return 160;
  if (inStemB && gx == stemB) return 160;
  return inStemA || inStemB || inBar || inFoot ? 255 : 0;
}

void textLine(const PageSpec& spec, uint32_t y, std::span<uint8_t> line) {
  std::fill(line.begin(), line.end(), 0);
  // The width test also keeps the subtraction for the right margin from wrapping below zero.
  if (y < kTextMargin || y + kTextMargin >= spec.height || spec.width < 2 * kTextMargin) return;
  const uint32_t textLineIndex = (y - kTextMargin) / kLeading;
  const uint32_t gy = (y - kTextMargin) % kLeading;
  if (gy >= kGlyphHeight) return;
  if (textLineIndex % kLinesPerParagraph == kLinesPerParagraph - 1) return;  // paragraph gap
  const uint32_t right = spec.width - kTextMargin;
  // Paragraphs end on a shorter line.
  const bool lastOfParagraph = textLineIndex % kLinesPerParagraph == kLinesPerParagraph - 2;
  // For a width of 2480, right is 2330 and a short line ends at 150 + 2180 * 2 / 5 = 1022.
  const uint32_t end = lastOfParagraph ? kTextMargin + (right - kTextMargin) * 2 / 5 : right;
  uint32_t x = kTextMargin;
  for (uint32_t word = 0; x + kGlyphAdvance <= end; ++word) {
    const uint64_t h = hashOf(spec.seed, textLineIndex, word);
    const uint32_t letters = 2 + static_cast<uint32_t>(h % 8);
    for (uint32_t k = 0; k < letters && x + kGlyphAdvance <= end; ++k) {
      // Steps of 7 modulo the 48 shapes do not repeat within a word's two to nine letters.
      const uint64_t glyph = (h >> 8) + k * 7;
      for (uint32_t gx = 0; gx < kGlyphAdvance; ++gx) line[x + gx] = glyphPixel(spec.seed, glyph, gx, gy);
      x += kGlyphAdvance;
    }
    x += kGlyphAdvance;  // word space
  }
}

void sparseLine(const PageSpec& spec, uint32_t y, std::span<uint8_t> line) {
  std::fill(line.begin(), line.end(), 0);
  // The key 0x5A lies outside the 0 to 5 used for the runs below, so choosing the line does not
  // reuse a run's hash.
  const uint64_t h = hashOf(spec.seed, y, 0x5A);
  if (h % 4 != 0) return;  // three lines in four are blank
  for (uint32_t k = 0; k < 6; ++k) {
    const uint64_t at = hashOf(spec.seed, y, k);
    const std::size_t x = at % line.size();
    const std::size_t run = 1 + (at >> 20) % 24;
    for (std::size_t i = x; i < std::min(line.size(), x + run); ++i) line[i] = static_cast<uint8_t>(128 + (at >> 40) % 128);
  }
}

}  // namespace

std::optional<Content> contentNamed(std::string_view name) {
  for (const ContentName& entry : kContentNames) {
    if (name == entry.name) return entry.content;
  }
  return std::nullopt;
}

const char* contentName(Content content) {
  for (const ContentName& entry : kContentNames) {
    if (entry.content == content) return entry.name;
  }
  return "?";
}

std::optional<PageSpec> parsePageSpec(std::string_view text) {
  PageSpec spec;
  // Accepts only a number that fills the whole field: empty text, a sign, trailing characters and
  // values beyond 32 bits fail.
  const auto number = [](std::string_view digits, uint32_t& out) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  std::size_t colon = text.find(':');
  const std::optional<Content> content = contentNamed(text.substr(0, colon));
  if (!content || colon == std::string_view::npos) return std::nullopt;
  spec.content = *content;
  text.remove_prefix(colon + 1);
  colon = text.find(':');
  const std::string_view size = text.substr(0, colon);
  const std::size_t by = size.find('x');
  if (by == std::string_view::npos || !number(size.substr(0, by), spec.width) ||
      !number(size.substr(by + 1), spec.height)) {
    return std::nullopt;
  }
  // Here colon marks the separator before the next field, and npos ends the loop. Options may come
  // in any order, a repeated one overrides the earlier value, and a trailing colon fails as a
  // field without '='.
  while (colon != std::string_view::npos) {
    text.remove_prefix(colon + 1);
    colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, eq);
    uint32_t value = 0;
    if (!number(field.substr(eq + 1), value)) return std::nullopt;
    if (key == "bpl") {
      spec.bytesPerLine = value;
    } else if (key == "dpi") {
      spec.dpi = value;
    } else if (key == "seed") {
      spec.seed = value;
    } else {
      return std::nullopt;
    }
  }
  // textLine places glyphs by the width, so a shorter line could be written past its end.
  if (spec.bytesPerLine != 0 && spec.bytesPerLine < spec.width) return std::nullopt;
  return spec;
}

cups_page_header2_t pageHeader(const PageSpec& spec) {
  cups_page_header2_t h = test::grayHeader(spec.width, spec.height, spec.dpi);
  if (spec.bytesPerLine != 0) h.cupsBytesPerLine = spec.bytesPerLine;
  return h;
}

void renderLine(const PageSpec& spec, uint32_t y, std::span<uint8_t> line) {
  switch (spec.content) {
    case Content::kPhoto: photoLine(spec, y, line); break;
    case Content::kText: textLine(spec, y, line); break;
    case Content::kBlank: std::fill(line.begin(), line.end(), 0); break;
    case Content::kBlack: std::fill(line.begin(), line.end(), 255); break;
    case Content::kNoise:
      for (std::size_t x = 0; x < line.size(); ++x) {
        // Picks byte x % 8 of the hash for each block of eight, lowest byte first.
        line[x] = static_cast<uint8_t>(hashOf(spec.seed, y, x / 8) >> (x % 8 * 8));
      }
      break;
    case Content::kRamp:
      for (std::size_t x = 0; x < line.size(); ++x) {
        // Dot 0 gives 0 and the last dot 255; further into the padding the value passes 255 and
        // wraps in the cast. The maximum avoids dividing by zero at width 1.
        line[x] = static_cast<uint8_t>(x * 255 / std::max<std::size_t>(1, spec.width - 1));
      }
      break;
    case Content::kSparse: sparseLine(spec, y, line); break;
  }
}

bool writeRasterFile(const std::string& path, std::span<const PageSpec> pages, bool compressed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  {
    // The inner block destroys the writer while the descriptor is still open.
    test::RasterWriter raster(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    ok = raster.opened();
    for (const PageSpec& spec : pages) {
      if (!ok) break;
      const cups_page_header2_t header = pageHeader(spec);
      ok = raster.startPage(header);
      std::vector<uint8_t> line(header.cupsBytesPerLine);
      for (uint32_t y = 0; ok && y < spec.height; ++y) {
        renderLine(spec, y, line);
        ok = raster.writePixels(line);
      }
    }
  }
  // close comes first in the condition so that it runs even after a failure, and its own error
  // also fails the call. A partly written file stays in place.
  return ::close(fd) == 0 && ok;
}

}  // namespace vk208::bench
