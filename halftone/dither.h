// Halftoning of one 8-bit gray raster line into a row of packed 1-bit dots:
// the dispatcher that picks the method by code, the threshold and 4x4
// ordered-dither methods, and the error-line storage that error diffusion
// keeps across the lines of a page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vk208 {

// Method codes of ditherGray2. Every code other than these two selects error
// diffusion, so an unset halftone setting falls back to it.
inline constexpr int16_t kMethodOrderedDither = 2;
inline constexpr int16_t kMethodThreshold = 4;
inline constexpr int16_t kMethodErrorDiffusion = 3;

// Bit position p of a row is aBitMask[p % 8] of byte p / 8: position 0 is the
// most significant bit of byte 0.
inline constexpr std::array<uint8_t, 8> aBitMask = {0x80, 0x40, 0x20, 0x10,
                                                    0x08, 0x04, 0x02, 0x01};

// Ordered-dither thresholds, a 4x4 matrix stored row by row; the row is
// picked by line % 4, the column by source index % 4. A pixel prints when
// its gray value is at least the threshold.
inline constexpr std::array<uint8_t, 16> bDithTbl0 = {
    8,   32,  64,  96,   //
    144, 208, 192, 128,  //
    176, 240, 224, 160,  //
    16,  48,  80,  112,
};

namespace detail {
// The thresholds are 8 and every multiple of 16 from 16 to 240, each once, so
// gray 0..7 never prints and gray 240..255 always prints.
constexpr bool isDitherThresholdSet(const std::array<uint8_t, 16>& table) {
  std::array<int, 16> seen{};
  for (const uint8_t t : table) {
    if (t == 8) {
      ++seen[0];
    } else if (t % 16 == 0 && t >= 16 && t <= 240) {
      ++seen[t / 16];
    } else {
      return false;
    }
  }
  for (const int n : seen) {
    if (n != 1) return false;
  }
  return true;
}

// kReverseBits[b] is b with its bit order reversed: vector compares collect
// the first position in the lowest bit, a row wants it in the highest.
inline constexpr std::array<uint8_t, 256> kReverseBits = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) r |= ((b >> k) & 1U) << (7 - k);
    table[b] = static_cast<uint8_t>(r);
  }
  return table;
}();
static_assert(kReverseBits[0x01] == 0x80 && kReverseBits[0xC0] == 0x03 && kReverseBits[0xA5] == 0xA5);
}  // namespace detail
static_assert(detail::isDitherThresholdSet(bDithTbl0));

// The three error lines of error diffusion, one signed error per pixel. Each
// holds ditherCapacity() values; gEDLineSize is their size in bytes.
using EDLineArray = std::array<std::vector<int32_t>, 3>;
extern EDLineArray gEDLines;
extern uint32_t gEDLineSize;

// The smallest error-line capacity initDither allocates: error diffusion
// reads positions 0..3 of the error lines at the start of every line, even
// of lines shorter than 4 pixels.
inline constexpr uint32_t kMinDitherCapacity = 4;

// Allocates three zero-filled error lines of `capacity` pixels (at least
// kMinDitherCapacity), releasing any lines allocated before. Returns 0, or
// kStatusNoMemory when the lines cannot be allocated; the storage is then
// released and ditherCapacity() is 0.
int initDither(uint32_t capacity);

// Releases the error lines. Harmless without initDither and when repeated.
// Returns 0.
int termDither();

// Pixels each error line holds: 0 before initDither and after termDither.
// Error diffusion refuses lines longer than this.
uint32_t ditherCapacity();

// Halftones `count` gray pixels of `src` into `dst`. Source pixel i lands at
// bit position bitOffset + count - 1 - i, so the last pixel comes first in
// the row. `line` is the line number within the page (0 restarts error
// diffusion). `toneSwitch` and `toneTable` (256 bytes or null) matter only
// to error diffusion, which rewrites `src` through its tone map when
// `toneSwitch` is nonzero. Returns the method's result as a 16-bit value.
int ditherGray2(uint8_t* src, uint8_t* dst, uint32_t line, uint32_t bitOffset,
                uint32_t count, int16_t method, int toneSwitch,
                const uint8_t* toneTable);

// A pixel of gray 128 or more prints. Only sets bits in `dst`, which must
// hold the bytes up to bit position bitOffset + count - 1; a bit already set
// stays set, so the caller hands over a cleared row. Returns 0.
int ditherGrayThreshold2(uint8_t* src, uint8_t* dst, uint32_t line,
                         uint32_t bitOffset, uint32_t count, int toneSwitch,
                         const uint8_t* toneTable);

// A pixel prints when its gray is at least
// bDithTbl0[(line % 4) * 4 + i % 4]. Only sets bits, as the threshold method
// does. Returns 0.
int ditherGrayPattern2(uint8_t* src, uint8_t* dst, uint32_t line,
                       uint32_t bitOffset, uint32_t count, int toneSwitch,
                       const uint8_t* toneTable);

// A band of gray lines as the band encoder holds them, and the rows it
// wants them halftoned into.
struct GrayBand {
  const uint8_t* gray = nullptr;  // line k starts at gray + k * grayStride
  std::size_t grayStride = 0;
  uint32_t bytesPerLine = 0;  // the bytes of a line that mirroring reverses
  uint32_t width = 0;         // pixels halftoned per line, at most bytesPerLine
  uint32_t lines = 0;
  uint32_t firstLine = 0;  // page line number of the band's first line
  bool mirror = false;     // read each line as it stands instead of reversed
};
struct RowBand {
  uint8_t* rows = nullptr;  // row k starts at rows + k * rowStride
  std::size_t rowStride = 0;  // at least (width + 7) / 8
  bool negative = false;      // invert every byte of every row
};

// Halftones a band exactly as the band encoder would line by line: for line
// k, a copy of the gray line reversed over bytesPerLine bytes unless
// `mirror`, then ditherGray2(copy, zero-filled row, firstLine + k, 0, width,
// method, 1, nullptr), then the row inverted when `negative`. Error
// diffusion leaves its error lines, rotation and tone map as those calls
// would. Writes all (width + 7) / 8 bytes of every row and leaves the gray
// lines untouched. Returns 0, or the failure of error diffusion on lines
// wider than ditherCapacity() (whose rows are then blank, or all ones when
// negative, as the line-by-line calls leave them).
int ditherGrayBand(const GrayBand& band, const RowBand& out, int16_t method);

// The same, one line at a time through ditherGray2: the definition the band
// path is held to, and its fallback.
int ditherGrayBandByLine(const GrayBand& band, const RowBand& out, int16_t method);

// The band paths use AVX2 where the processor has it (error diffusion then
// takes 32 lines side by side instead of 16, in optimised GCC builds) and
// SSE2 otherwise; limitBandPathsToSse2(true) keeps them to SSE2, so that
// tests and benchmarks reach both. Process-wide, like the error lines.
bool bandPathsUseAvx2();
void limitBandPathsToSse2(bool limit);

}  // namespace vk208
