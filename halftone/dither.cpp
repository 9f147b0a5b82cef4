#include "halftone/dither.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "base/status.h"
#include "halftone/error_diffusion.h"

namespace vk208 {

EDLineArray gEDLines;
uint32_t gEDLineSize = 0;

namespace {

constexpr uint8_t kThreshold = 128;

// Walks the pixels in source order, which is descending bit position, and
// gathers the bits that share a destination byte before OR-ing them in, so
// each byte is read and written once instead of once per pixel. `threshold`
// gives the smallest gray that prints for source index i.
template <typename Threshold>
void orBits(const uint8_t* src, uint8_t* dst, uint32_t bitOffset,
            uint32_t count, Threshold threshold) {
  uint32_t p = bitOffset + count - 1;
  uint32_t i = 0;
  // Up to one byte's worth of pixels from position p down to the byte's
  // first bit, at most `limit` of them.
  const auto partialByte = [&](uint32_t limit) {
    const uint32_t inByte = std::min(p % 8 + 1, limit);
    uint8_t bits = 0;
    for (uint32_t k = 0; k < inByte; ++k) {
      const unsigned dot = src[i + k] >= threshold(i + k) ? 1u : 0u;
      bits |= static_cast<uint8_t>(dot * aBitMask[(p - k) % 8]);
    }
    if (inByte > 0) dst[p / 8] |= bits;
    i += inByte;
    p -= inByte;
  };

  partialByte(count);
  // From here on p is the last bit of a byte: eight pixels in source order
  // fill it from its lowest bit up.
  while (count - i >= 8) {
    uint8_t bits = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      const unsigned dot = src[i + k] >= threshold(i + k) ? 1u : 0u;
      bits |= static_cast<uint8_t>(dot << k);
    }
    dst[p / 8] |= bits;
    i += 8;
    p -= 8;
  }
  partialByte(count - i);
}



// One line of threshold or ordered dither straight from the band: position
// j of the row (bit 7 - j % 8 of byte j / 8) is source pixel count - 1 - j,
// which is gray byte bytesPerLine - count + j of a line that is read
// reversed and gray byte count - 1 - j of a mirrored one. `cell` holds the
// four thresholds of the line's matrix row by source index modulo 4, or is
// null for the plain threshold of 128. Writes every byte of the row,
// XOR-ed with `flip`.
// Positions from j on (a multiple of 16).
void orderedLine(const uint8_t* gray, uint32_t bytesPerLine, uint32_t count, bool mirror, const uint8_t* cell,
                 uint8_t* row, uint8_t flip, uint32_t j = 0) {
  const auto threshold = [cell](uint32_t i) { return cell != nullptr ? cell[i % 4] : kThreshold; };
  const auto pixel = [&](uint32_t p) { return mirror ? gray[count - 1 - p] : gray[bytesPerLine - count + p]; };
#if defined(__SSE2__)
  // Sixteen positions at a time. Source index i = count - 1 - j, so across a
  // vector of ascending gray addresses the threshold repeats with period 4
  // and one pattern serves the whole line.
  alignas(16) std::array<uint8_t, 16> pattern;
  for (uint32_t t = 0; t < 16; ++t) {
    // Mirror off: byte t is position 16c + t, source index count - 1 - 16c - t.
    // Mirror on: byte t is source index count - 16 - 16c + t.
    const uint32_t i = mirror ? count + t : count + 15 - t;
    pattern[t] = threshold(i);
  }
  const __m128i thresholds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.data()));
  const auto dots = [&](const uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Unsigned v >= t is max(v, t) == v; the plain threshold is the top bit.
    const __m128i hit = cell != nullptr ? _mm_cmpeq_epi8(_mm_max_epu8(v, thresholds), v) : v;
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  if (mirror) {
    for (; j + 16 <= count; j += 16) {
      // Ascending addresses hold descending positions: the high half of the
      // mask is the first byte of the row, bit order already right.
      const unsigned m = dots(gray + count - 16 - j);
      row[j / 8] = static_cast<uint8_t>((m >> 8) ^ flip);
      row[j / 8 + 1] = static_cast<uint8_t>((m & 0xFF) ^ flip);
    }
  } else {
    const uint8_t* base = gray + (bytesPerLine - count);
    for (; j + 16 <= count; j += 16) {
      const unsigned m = dots(base + j);
      row[j / 8] = static_cast<uint8_t>(detail::kReverseBits[m & 0xFF] ^ flip);
      row[j / 8 + 1] = static_cast<uint8_t>(detail::kReverseBits[m >> 8] ^ flip);
    }
  }
#endif
  for (; j < count; j += 8) {
    uint8_t bits = 0;
    for (uint32_t p = j; p < std::min(count, j + 8); ++p) {
      if (pixel(p) >= threshold(count - 1 - p)) bits = static_cast<uint8_t>(bits | aBitMask[p % 8]);
    }
    row[j / 8] = static_cast<uint8_t>(bits ^ flip);
  }
}

#if defined(__SSE2__)
// Thirty-two dots: the top bit of each byte. Unsigned v >= t is
// max(v, t) == v; the plain threshold is the top bit of the gray itself.
[[gnu::target("avx2")]] __m256i hitsAvx2(const uint8_t* at, const uint8_t* cell, __m256i thresholds) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return cell != nullptr ? _mm256_cmpeq_epi8(_mm256_max_epu8(v, thresholds), v) : v;
}

// The thresholds of 32 consecutive gray bytes of a line: byte t is source
// index count - 1 - t (a line read reversed) or count + t (a mirrored one),
// modulo 4.
struct Thresholds32 {
  alignas(32) std::array<uint8_t, 32> bytes;
};
Thresholds32 thresholdsFor(uint32_t count, bool mirror, const uint8_t* cell) {
  Thresholds32 t;
  for (uint32_t k = 0; k < 32; ++k) {
    const uint32_t i = mirror ? count + k : count + 31 - k;
    t.bytes[k] = cell != nullptr ? cell[i % 4] : kThreshold;
  }
  return t;
}

// The same, 32 positions at a time, the rest by orderedLine.
[[gnu::target("avx2")]] void orderedLineAvx2(const uint8_t* gray, uint32_t bytesPerLine, uint32_t count, bool mirror,
                                             const uint8_t* cell, const Thresholds32& pattern, uint8_t* row,
                                             uint8_t flip) {
  const __m256i thresholds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern.bytes.data()));
  const uint32_t flip32 = flip * 0x01010101U;
  uint32_t j = 0;
  if (mirror) {
    for (; j + 32 <= count; j += 32) {
      // Ascending addresses hold descending positions: the row's bytes are
      // the mask's bytes from the highest.
      const auto m = static_cast<uint32_t>(_mm256_movemask_epi8(hitsAvx2(gray + count - 32 - j, cell, thresholds)));
      const uint32_t bytes = __builtin_bswap32(m) ^ flip32;
      std::memcpy(row + j / 8, &bytes, sizeof bytes);
    }
  } else {
    // Each group of eight reversed, so that its first position lands in the
    // top bit of its byte of the mask.
    const __m256i reverseEights = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                                   7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const uint8_t* base = gray + (bytesPerLine - count);
    for (; j + 32 <= count; j += 32) {
      const __m256i h = _mm256_shuffle_epi8(hitsAvx2(base + j, cell, thresholds), reverseEights);
      const uint32_t bytes = static_cast<uint32_t>(_mm256_movemask_epi8(h)) ^ flip32;
      std::memcpy(row + j / 8, &bytes, sizeof bytes);
    }
  }
  orderedLine(gray, bytesPerLine, count, mirror, cell, row, flip, j);
}
#endif

}  // namespace

int initDither(uint32_t capacity) {
  termDither();
  const uint32_t pixels = std::max(capacity, kMinDitherCapacity);
  if (pixels > std::numeric_limits<uint32_t>::max() / sizeof(int32_t)) {
    return kStatusNoMemory;
  }
  try {
    for (std::vector<int32_t>& errors : gEDLines) {
      errors.assign(pixels, 0);
    }
  } catch (const std::bad_alloc&) {
    termDither();
    return kStatusNoMemory;
  }
  gEDLineSize = pixels * static_cast<uint32_t>(sizeof(int32_t));
  return kStatusOk;
}

int termDither() {
  for (std::vector<int32_t>& errors : gEDLines) {
    std::vector<int32_t>().swap(errors);
  }
  gEDLineSize = 0;
  return kStatusOk;
}

namespace {
bool gBandPathsLimitedToSse2 = false;
}  // namespace

bool bandPathsUseAvx2() {
#if defined(__SSE2__)
  static const bool hasAvx2 = __builtin_cpu_supports("avx2") != 0;
  return hasAvx2 && !gBandPathsLimitedToSse2;
#else
  return false;
#endif
}

void limitBandPathsToSse2(bool limit) { gBandPathsLimitedToSse2 = limit; }

uint32_t ditherCapacity() {
  return gEDLineSize / static_cast<uint32_t>(sizeof(int32_t));
}

int ditherGray2(uint8_t* src, uint8_t* dst, uint32_t line, uint32_t bitOffset,
                uint32_t count, int16_t method, int toneSwitch,
                const uint8_t* toneTable) {
  int result = 0;
  switch (method) {
    case kMethodOrderedDither:
      result = ditherGrayPattern2(src, dst, line, bitOffset, count, toneSwitch,
                                  toneTable);
      break;
    case kMethodThreshold:
      result = ditherGrayThreshold2(src, dst, line, bitOffset, count,
                                    toneSwitch, toneTable);
      break;
    default:
      result = ditherGrayDiffusion2(src, dst, line, bitOffset, count,
                                    toneSwitch, toneTable);
      break;
  }
  return static_cast<int16_t>(result);
}

int ditherGrayThreshold2(uint8_t* src, uint8_t* dst, uint32_t /*line*/,
                         uint32_t bitOffset, uint32_t count,
                         int /*toneSwitch*/, const uint8_t* /*toneTable*/) {
  orBits(src, dst, bitOffset, count, [](uint32_t) { return kThreshold; });
  return kStatusOk;
}

int ditherGrayPattern2(uint8_t* src, uint8_t* dst, uint32_t line,
                       uint32_t bitOffset, uint32_t count, int /*toneSwitch*/,
                       const uint8_t* /*toneTable*/) {
  const uint8_t* row = &bDithTbl0[(line % 4) * 4];
  orBits(src, dst, bitOffset, count, [row](uint32_t i) { return row[i % 4]; });
  return kStatusOk;
}

int ditherGrayBandByLine(const GrayBand& band, const RowBand& out, int16_t method) {
  const uint32_t rowBytes = (band.width + 7) / 8;
  std::vector<uint8_t> line(band.bytesPerLine);
  int result = 0;
  for (uint32_t k = 0; k < band.lines; ++k) {
    const uint8_t* gray = band.gray + k * band.grayStride;
    uint8_t* row = out.rows + k * out.rowStride;
    if (band.mirror) {
      std::copy(gray, gray + band.bytesPerLine, line.begin());
    } else {
      std::reverse_copy(gray, gray + band.bytesPerLine, line.begin());
    }
    std::memset(row, 0, rowBytes);
    result = ditherGray2(line.data(), row, band.firstLine + k, 0, band.width, method, 1, nullptr);
    if (out.negative) {
      for (uint32_t b = 0; b < rowBytes; ++b) row[b] = static_cast<uint8_t>(~row[b]);
    }
  }
  return result;
}

int ditherGrayBand(const GrayBand& band, const RowBand& out, int16_t method) {
  if (method != kMethodThreshold && method != kMethodOrderedDither) {
    return ditherGrayDiffusionBand(band, out);
  }
  const uint8_t flip = out.negative ? 0xFF : 0x00;
#if defined(__SSE2__)
  const bool avx2 = bandPathsUseAvx2();
  // One set of thresholds per row of the matrix.
  std::array<Thresholds32, 4> patterns;
  for (uint32_t r = 0; r < 4; ++r) {
    patterns[r] = thresholdsFor(band.width, band.mirror, method == kMethodOrderedDither ? &bDithTbl0[r * 4] : nullptr);
  }
#endif
  for (uint32_t k = 0; k < band.lines; ++k) {
    const uint32_t matrixRow = (band.firstLine + k) % 4;
    const uint8_t* cell = method == kMethodOrderedDither ? &bDithTbl0[matrixRow * 4] : nullptr;
    const uint8_t* gray = band.gray + k * band.grayStride;
    uint8_t* row = out.rows + k * out.rowStride;
#if defined(__SSE2__)
    if (avx2) {
      orderedLineAvx2(gray, band.bytesPerLine, band.width, band.mirror, cell, patterns[matrixRow], row, flip);
      continue;
    }
#endif
    orderedLine(gray, band.bytesPerLine, band.width, band.mirror, cell, row, flip);
  }
  return kStatusOk;
}

}  // namespace vk208
