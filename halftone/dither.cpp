#include "halftone/dither.h"

#include <algorithm>
#include <limits>
#include <new>

#include "filter/status.h"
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

}  // namespace vk208
