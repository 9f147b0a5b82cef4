// Halftoning: known answers for threshold, ordered dither and error
// diffusion, and comparisons with deliberately naive reference models over
// random lines of many widths, offsets, pages and tone settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/status.h"
#include "halftone/dither.h"
#include "halftone/error_diffusion.h"

namespace vk208 {
namespace {

using Bytes = std::vector<uint8_t>;
using Errors = std::vector<int32_t>;

// Pixels per error line in the fixture, so also the longest line diffusion accepts there; one
// pixel more is refused.
constexpr uint32_t kCapacity = 2480;

// ---------------------------------------------------------------------------
// Failure reports: the first difference with the values around it.

template <typename T>
std::string dumpAround(std::span<const T> values, std::size_t at) {
  // Rounds down to a row of 16 and shows at most two rows: index 37 prints 32 to 63. When one
  // sequence is a prefix of the other, the index may equal the shorter size, and that side can
  // then print nothing.
  const std::size_t from = at - at % 16;
  const std::size_t to = std::min(values.size(), from + 32);
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    if ((k - from) % 16 == 0) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "\n  %6zu:", k);
      out += offset;
    }
    char cell[32];
    if constexpr (std::is_same_v<T, uint8_t>) {
      std::snprintf(cell, sizeof cell, " %02x", values[k]);
    } else {
      std::snprintf(cell, sizeof cell, " %5d", static_cast<int>(values[k]));
    }
    out += cell;
  }
  return out;
}

// Compares the common part first and the sizes after it. If one sequence merely continues the
// other, the reported index is the length of the shorter one.
template <typename T>
::testing::AssertionResult sameValues(const char* what, std::span<const T> expected,
                                      std::span<const T> actual) {
  const std::size_t common = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < common && expected[at] == actual[at]) ++at;
  if (at == common && expected.size() == actual.size()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << what << ": first difference at index " << at << " (sizes " << expected.size()
         << " and " << actual.size() << ")\n expected:" << dumpAround(expected, at)
         << "\n actual:" << dumpAround(actual, at);
}

::testing::AssertionResult sameBytes(const char* what, const Bytes& expected,
                                     const Bytes& actual) {
  // The element type is spelled out because a vector converts to a span only once the parameter
  // type is known; deduction would fail.
  return sameValues<uint8_t>(what, expected, actual);
}

::testing::AssertionResult sameErrors(const char* what, std::span<const int32_t> expected,
                                      std::span<const int32_t> actual) {
  return sameValues<int32_t>(what, expected, actual);
}

// ---------------------------------------------------------------------------
// Reference models, written pixel by pixel from the description of each
// method with no regard to speed. Buffers are accessed with at(), so a model
// that strays outside its buffers throws instead of agreeing by accident.

constexpr std::array<uint8_t, 16> kRefDitherMatrix = {8,   32,  64,  96,  144, 208, 192, 128,
                                                      176, 240, 224, 160, 16,  48,  80,  112};

// Pixel 0 lands at the far end of the run: with offset 3 and count 5 it goes to position 7, which
// is byte 0, mask 0x01. Dots are ORed in, so bits already set in the row stay.
void refThresholdOrPattern(bool pattern, const Bytes& src, Bytes& dst, uint32_t line,
                           uint32_t bitOffset, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t position = bitOffset + count - 1 - i;
    // The matrix column follows the source index, not the mirrored output position, so the bit
    // offset does not shift the pattern. The comparison is >=, hence gray 128 prints at the fixed
    // threshold and 127 does not.
    const unsigned threshold = pattern ? kRefDitherMatrix.at((line % 4) * 4 + i % 4) : 128u;
    if (src.at(i) >= threshold) {
      dst.at(position / 8) |= static_cast<uint8_t>(0x80u >> (position % 8));
    }
  }
}

// Indexed by count % 8, each entry keeps that many leading bits: count 10 gives 0xC0. Entry 0 is
// not reached, because the caller skips the mask when the count is a multiple of 8.
constexpr std::array<uint8_t, 8> kRefLastByteMask = {0xFF, 0x80, 0xC0, 0xE0,
                                                     0xF0, 0xF8, 0xFC, 0xFE};

// The gathered error of position j, rule by rule in the order they are
// tested. The rows of the weight table are L3, L2, L1; its columns j - 2 to
// j + 2.
int32_t refGathered(uint32_t j, uint32_t count, const Errors& L1, const Errors& L2,
                    const Errors& L3) {
  // The first position has no left neighbours, so it takes nothing from the current line L3. The
  // weights add up to 24, the divisor. Positions 1 and 2 are read even when the line is one pixel
  // wide, so error lines must be longer than that.
  if (j == 0) {
    return (5 * L1.at(0) + 3 * L1.at(1) + 1 * L1.at(2) + 7 * L2.at(0) + 5 * L2.at(1) +
            3 * L2.at(2)) /
           24;
  }
  // Only one position of the current line is finished here, so L3 contributes a single value. The
  // weights sum to 39, and L1 and L2 are read up to position 3 whatever the count.
  if (j == 1) {
    return (3 * L1.at(0) + 5 * L1.at(1) + 3 * L1.at(2) + 1 * L1.at(3) + 5 * L2.at(0) +
            7 * L2.at(1) + 5 * L2.at(2) + 3 * L2.at(3) + 7 * L3.at(0)) /
           39;
  }
  // From here j is at least 2, so count is at least 3 and count - 2 cannot wrap. All the weights
  // sum to 48; dropping column j + 2 takes away 3 + 1 and leaves 44, and dropping j + 1 as well
  // takes away 5 + 3 and leaves 36.
  constexpr int32_t kL3[5] = {5, 7, 0, 0, 0};
  constexpr int32_t kL2[5] = {3, 5, 7, 5, 3};
  constexpr int32_t kL1[5] = {1, 3, 5, 3, 1};
  uint32_t columns = 0;
  int32_t divisor = 0;
  if (j < count - 2) {
    columns = 5;
    divisor = 48;
  } else if (j < count - 1) {
    columns = 4;
    divisor = 44;
  } else {
    columns = 3;
    divisor = 36;
  }
  int32_t sum = 0;
  for (uint32_t c = 0; c < columns; ++c) {
    const uint32_t at = j - 2 + c;
    // Columns j and beyond of L3 still hold values from an older line. Their weight is zero and
    // they are not read; only j - 2 and j - 1, already written for this line, count.
    if (kL3[c] != 0) sum += kL3[c] * L3.at(at);
    sum += kL2[c] * L2.at(at) + kL1[c] * L1.at(at);
  }
  // Integer division drops the fraction towards zero, also for negative sums: -95 / 48 is -1. The
  // kernel has to round the same way for the errors to match.
  return sum / divisor;
}

// One line of error diffusion without the final masking.
void refEDChange(const Bytes& srcBuffer, std::size_t srcStart, Bytes& dst, uint32_t count,
                 const Errors& L1, const Errors& L2, Errors& L3, int32_t step,
                 uint32_t bitOffset) {
  // The source is walked from its last pixel backwards, so output position 0 holds the last pixel.
  // The index is signed and 64 bits wide because the final subtraction takes it below zero, for
  // instance to -1 with step 1 and start 0.
  auto pixel = static_cast<int64_t>(srcStart) + count - 1;
  unsigned mask = 0x80;
  unsigned filling = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const int32_t v = srcBuffer.at(static_cast<std::size_t>(pixel));
    int32_t t = v + refGathered(j, count, L1, L2, L3);
    // Strictly greater, unlike the fixed threshold: a value of exactly 128 stays blank and passes
    // on an error of 128, while 129 prints and passes on -126.
    if (t > 128) {
      filling |= mask;
      t -= 255;
    }
    L3.at(j) = t;
    mask >>= 1;
    if (mask == 0) {
      // The mask starts at 0x80 whatever the offset is, so the offset only selects the byte and
      // never shifts bits within it. With offset 8 the first eight pixels are stored in byte (7 +
      // 8) / 8 = 1, replacing what was there.
      dst.at((j + bitOffset) / 8) = static_cast<uint8_t>(filling);
      filling = 0;
      mask = 0x80;
    }
    pixel -= step;
  }
  // A mask other than 0x80 means a partial byte is pending; its unused bits are stored as ones.
  // After 10 pixels the mask is 0x20, so 0x3F is added to the two pixel bits, and errorDiffusion8
  // clears that padding later.
  if (mask != 0x80) {
    dst.at((bitOffset + count) / 8) = static_cast<uint8_t>(filling | (mask * 2 - 1));
  }
}

// Holds what diffusion carries from line to line: the errors of three lines, the rotation index
// and the tone map. One instance must see the same calls, in the same order, as the code it is
// compared with.
struct RefDiffusion {
  explicit RefDiffusion(uint32_t capacity)
      : lines{Errors(capacity), Errors(capacity), Errors(capacity)} {}

  std::array<Errors, 3> lines;
  int lpwIndex = 0;
  std::array<uint8_t, 256> lut{};

  // L3 receives the current line's errors, L2 holds the previous line's and L1 those of the line
  // before that. Index 0 writes lines[2], 1 writes lines[0] and 2 writes lines[1]; other values
  // act as 0.
  void rolesFor(int index, Errors*& L1, Errors*& L2, Errors*& L3) {
    switch (index) {
      case 1:
        L1 = &lines[1], L2 = &lines[2], L3 = &lines[0];
        break;
      case 2:
        L1 = &lines[2], L2 = &lines[0], L3 = &lines[1];
        break;
      default:
        L1 = &lines[0], L2 = &lines[1], L3 = &lines[2];
        break;
    }
  }

  void errorDiffusion8(const Bytes& src, Bytes& dst, uint32_t count, int& index,
                       uint32_t bitOffset) {
    Errors *L1 = nullptr, *L2 = nullptr, *L3 = nullptr;
    rolesFor(index, L1, L2, L3);
    refEDChange(src, 0, dst, count, *L1, *L2, *L3, 1, bitOffset);
    // The unsigned addition cannot overflow for INT_MAX. It gives 0 to 1, 1 to 2 and 2 to 0, and
    // -1 wraps to 0, which is below 3, so the index becomes -1 + 1 = 0 as well.
    if (static_cast<unsigned>(index) + 1u < 3u) {
      index = index + 1;
    } else {
      index = 0;
    }
    if (count % 8 != 0) dst.at((bitOffset + count) / 8) &= kRefLastByteMask.at(count % 8);
  }

  void halftone(Bytes& src, Bytes& dst, uint32_t line, uint32_t bitOffset, uint32_t count,
                int toneSwitch, const uint8_t* toneTable) {
    const uint8_t* edlut = toneTable != nullptr ? toneTable : mLookUpTable.data();
    if (line == 0) {
      lpwIndex = 0;
      for (Errors& l : lines) std::fill(l.begin(), l.end(), 0);
      if (toneSwitch != 0) {
        // Both the index and the value of the table are complemented. The identity table therefore
        // gives the identity map, and a table of 255 - k turns 16 into 239. With the switch off,
        // the map of an earlier page stays.
        for (int k = 0; k < 256; ++k) lut.at(k) = static_cast<uint8_t>(255 - edlut[255 - k]);
      }
    }
    if (toneSwitch != 0) {
      // The source is rewritten in place because the real halftoner does so too, and
      // compareWithModel checks the source after each line.
      for (uint32_t i = 0; i < count; ++i) src.at(i) = lut.at(src.at(i));
    }
    errorDiffusion8(src, dst, count, lpwIndex, bitOffset);
  }
};

// ---------------------------------------------------------------------------
// Random gray lines of several kinds: noise, smooth ramps, the threshold's
// edge values and long runs of the extremes.

Bytes randomLine(std::mt19937& rng, uint32_t count) {
  Bytes gray(count);
  std::uniform_int_distribution<int> byte(0, 255);
  switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0:
      for (uint8_t& v : gray) v = static_cast<uint8_t>(byte(rng));
      break;
    case 1: {
      const int start = byte(rng);
      const int slope = std::uniform_int_distribution<int>(-3, 3)(rng);
      for (uint32_t i = 0; i < count; ++i) {
        const int noise = std::uniform_int_distribution<int>(-4, 4)(rng);
        const int v = start + static_cast<int>((static_cast<int64_t>(slope) * i) / 8) + noise;
        // The ramp may leave the byte range on either side, and % keeps the sign of a negative
        // value. Adding 256 before the second % wraps it: -5 becomes 251.
        gray[i] = static_cast<uint8_t>(((v % 256) + 256) % 256);
      }
      break;
    }
    case 2: {
      // These lie on both sides of the two print rules: the fixed threshold prints from 128, while
      // diffusion without gathered error prints from 129.
      constexpr uint8_t kEdges[] = {126, 127, 128, 129};
      for (uint8_t& v : gray) v = kEdges[std::uniform_int_distribution<int>(0, 3)(rng)];
      break;
    }
    default: {
      uint8_t v = 0;
      for (uint8_t& g : gray) {
        // The value flips between 0 and 255 with a chance of 1 in 31 per pixel, so runs are often
        // several bytes long.
        if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) v = v == 0 ? 255 : 0;
        g = v;
      }
      break;
    }
  }
  return gray;
}

Bytes randomBytes(std::mt19937& rng, std::size_t size) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
  return bytes;
}

class HalftoneTest : public ::testing::Test {
 protected:
  // The error lines are global, so each test gets freshly zeroed ones and releases them at the
  // end. Diffusion returns a failure for a line longer than the capacity set here.
  void SetUp() override { ASSERT_EQ(initDither(kCapacity), kStatusOk); }
  void TearDown() override { termDither(); }
};

// Error diffusion of one line as the band encoder calls it; the row has room
// for every byte the call may write.
Bytes diffuse(Bytes& gray, uint32_t line, int toneSwitch, const uint8_t* toneTable = nullptr) {
  // gray is taken by reference because the tone map rewrites it in place, which some callers
  // check. The row is rounded up to whole bytes: 10 pixels give 2.
  const auto count = static_cast<uint32_t>(gray.size());
  Bytes row((count + 7) / 8);
  EXPECT_EQ(ditherGrayDiffusion2(gray.data(), row.data(), line, 0, count, toneSwitch, toneTable),
            kStatusOk);
  return row;
}

Bytes filled(std::size_t n, uint8_t v) { return Bytes(n, v); }

// ---------------------------------------------------------------------------
// Threshold and ordered dither.

TEST(DitherPlacement, PixelsLandMirroredAfterTheBitOffset) {
  struct Case {
    const char* name;
    int16_t method;
    uint32_t bitOffset;
    uint32_t count;
    uint32_t pixel;  // the only non-zero pixel
    uint8_t gray;
    Bytes expected;
  };
  // The position is offset + count - 1 - pixel: offset 13, count 6 and pixel 0 give 18, which is
  // bit 2 of byte 2, mask 0x20. The two gray values 127 and 128 pin down the threshold itself.
  const Case cases[] = {
      {"threshold 127 prints nothing", kMethodThreshold, 0, 8, 0, 127, {0x00}},
      {"threshold 128 prints", kMethodThreshold, 0, 8, 0, 128, {0x01}},
      {"count 10, pixel 0 -> byte 1 mask 40", kMethodThreshold, 0, 10, 0, 255, {0x00, 0x40}},
      {"count 10, pixel 9 -> byte 0 mask 80", kMethodThreshold, 0, 10, 9, 255, {0x80, 0x00}},
      {"offset 3 count 5, pixel 0 -> position 7", kMethodThreshold, 3, 5, 0, 255, {0x01}},
      {"offset 3 count 5, pixel 4 -> position 3", kMethodThreshold, 3, 5, 4, 255, {0x10}},
      {"offset 13 count 6, pixel 0 -> position 18", kMethodThreshold, 13, 6, 0, 255, {0, 0, 0x20}},
      {"dither, count 10, pixel 0", kMethodOrderedDither, 0, 10, 0, 255, {0x00, 0x40}},
      {"dither, offset 3 count 5, pixel 4", kMethodOrderedDither, 3, 5, 4, 255, {0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes gray(c.count, 0);
    gray[c.pixel] = c.gray;
    Bytes row(c.expected.size(), 0);
    EXPECT_EQ(ditherGray2(gray.data(), row.data(), 0, c.bitOffset, c.count, c.method, 1, nullptr),
              0);
    EXPECT_TRUE(sameBytes("row", c.expected, row));
  }
}

TEST(DitherPlacement, CountZeroWritesNothing) {
  for (const int16_t method : {kMethodThreshold, kMethodOrderedDither}) {
    Bytes gray = filled(4, 255);
    // 0x5A has both set and clear bits, so a write that sets dots and one that clears them would
    // both be noticed.
    Bytes row = filled(4, 0x5A);
    EXPECT_EQ(ditherGray2(gray.data(), row.data(), 0, 9, 0, method, 1, nullptr), 0);
    EXPECT_TRUE(sameBytes("row", filled(4, 0x5A), row)) << "method " << method;
  }
}

// Row r of `columns` has bit c set when column c of matrix row r prints.
TEST(OrderedDither, UniformGrayFillsTheCellsByThreshold) {
  struct Case {
    uint8_t gray;
    std::array<uint8_t, 4> columns;
  };
  // Each gray sits at or next to a threshold. For 239, matrix row 2 holds 176, 240, 224, 160, so
  // only column 1 stays blank: 0xD. At 240, the highest threshold, all the cells print.
  const Case cases[] = {
      {0, {0x0, 0x0, 0x0, 0x0}},   {7, {0x0, 0x0, 0x0, 0x0}},   {8, {0x1, 0x0, 0x0, 0x0}},
      {127, {0xF, 0x0, 0x0, 0xF}}, {128, {0xF, 0x8, 0x0, 0xF}}, {239, {0xF, 0xF, 0xD, 0xF}},
      {240, {0xF, 0xF, 0xF, 0xF}}, {255, {0xF, 0xF, 0xF, 0xF}},
  };
  constexpr uint32_t kCount = 16;
  for (const Case& c : cases) {
    // Eight lines cover the four matrix rows twice, which shows that the pattern repeats.
    for (uint32_t line = 0; line < 8; ++line) {
      Bytes gray(kCount, c.gray);
      Bytes row(kCount / 8, 0);
      ASSERT_EQ(ditherGray2(gray.data(), row.data(), line, 0, kCount, kMethodOrderedDither, 1,
                            nullptr),
                0);
      for (uint32_t i = 0; i < kCount; ++i) {
        const uint32_t position = kCount - 1 - i;
        const bool printed = (row[position / 8] & (0x80 >> (position % 8))) != 0;
        const bool expected = ((c.columns[line % 4] >> (i % 4)) & 1) != 0;
        EXPECT_EQ(printed, expected) << "gray " << int(c.gray) << " line " << line << " pixel " << i;
      }
    }
  }
}

TEST(DitherModel, ThresholdAndDitherMatchTheReferenceWithOffsets) {
  std::mt19937 rng(208);
  // Counts 0 to 40 meet the 16 offsets in many alignments; the added ones lie around 64 and at the
  // full line width.
  std::vector<uint32_t> counts(41);
  std::iota(counts.begin(), counts.end(), 0u);
  counts.insert(counts.end(), {63, 64, 65, 2477, 2480});
  for (const bool pattern : {false, true}) {
    for (const uint32_t count : counts) {
      for (uint32_t bitOffset = 0; bitOffset < 16; ++bitOffset) {
        const uint32_t line = std::uniform_int_distribution<uint32_t>(0, 9)(rng);
        const Bytes gray = randomLine(rng, count);
        // The row starts with noise and one byte more than the run needs. A dot stored instead of
        // ORed, or a write past the end, then differs from the model.
        const Bytes before = randomBytes(rng, (bitOffset + count + 7) / 8 + 1);
        Bytes expected = before;
        refThresholdOrPattern(pattern, gray, expected, line, bitOffset, count);
        Bytes actual = before;
        Bytes src = gray;
        const int16_t method = pattern ? kMethodOrderedDither : kMethodThreshold;
        ASSERT_EQ(ditherGray2(src.data(), actual.data(), line, bitOffset, count, method, 1, nullptr),
                  0);
        ASSERT_TRUE(sameBytes("row", expected, actual))
            << (pattern ? "dither" : "threshold") << " count " << count << " offset " << bitOffset
            << " line " << line;
        // The tone switch was on in the call, yet threshold and dither must leave the source
        // unchanged; only diffusion maps it.
        ASSERT_TRUE(sameBytes("source", gray, src));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Dispatcher.

TEST_F(HalftoneTest, MethodCodeSelectsTheHalftoner) {
  enum class Expect { Diffusion, Pattern, Threshold };
  // Dither row 0 prints all of gray 120, threshold none, diffusion about half.
  const Bytes gray(16, 120);
  const auto direct = [&](Expect which) {
    Bytes src = gray;
    Bytes row(2, 0);
    switch (which) {
      case Expect::Diffusion:
        ditherGrayDiffusion2(src.data(), row.data(), 0, 0, 16, 0, nullptr);
        break;
      case Expect::Pattern:
        ditherGrayPattern2(src.data(), row.data(), 0, 0, 16, 0, nullptr);
        break;
      case Expect::Threshold:
        ditherGrayThreshold2(src.data(), row.data(), 0, 0, 16, 0, nullptr);
        break;
    }
    return row;
  };
  // If two methods gave the same row for this gray, the cases below could not tell which one had
  // been chosen.
  ASSERT_NE(direct(Expect::Diffusion), direct(Expect::Pattern));
  ASSERT_NE(direct(Expect::Diffusion), direct(Expect::Threshold));
  ASSERT_NE(direct(Expect::Pattern), direct(Expect::Threshold));

  // Only codes 2 and 4 select another method. The rest, negative and extreme values included, fall
  // back to diffusion.
  const std::pair<int16_t, Expect> cases[] = {
      {2, Expect::Pattern},     {4, Expect::Threshold},   {0, Expect::Diffusion},
      {1, Expect::Diffusion},   {3, Expect::Diffusion},   {5, Expect::Diffusion},
      {-1, Expect::Diffusion},  {INT16_MIN, Expect::Diffusion},
      {INT16_MAX, Expect::Diffusion},
  };
  for (const auto& [method, which] : cases) {
    Bytes src = gray;
    Bytes row(2, 0);
    EXPECT_EQ(ditherGray2(src.data(), row.data(), 0, 0, 16, method, 0, nullptr), 0);
    EXPECT_TRUE(sameBytes("row", direct(which), row)) << "method " << method;
  }
}

// Threshold and dither OR their dots into the row; error diffusion stores
// whole bytes.
TEST_F(HalftoneTest, OnlyErrorDiffusionReplacesTheRow) {
  // Gray 0 prints no dots, so a method that ORs leaves 0xA5 as it was, while one that stores bytes
  // writes zeros over it.
  const std::pair<int16_t, Bytes> cases[] = {
      {kMethodThreshold, {0xA5, 0xA5}},
      {kMethodOrderedDither, {0xA5, 0xA5}},
      {kMethodErrorDiffusion, {0x00, 0x00}},
  };
  for (const auto& [method, expected] : cases) {
    Bytes gray(16, 0);
    Bytes row = filled(2, 0xA5);
    ASSERT_EQ(ditherGray2(gray.data(), row.data(), 0, 0, 16, method, 1, nullptr), 0);
    EXPECT_TRUE(sameBytes("row", expected, row)) << "method " << method;
  }
}

// ---------------------------------------------------------------------------
// Error-line storage.

TEST(DitherStorage, TermWithoutInitAndTwiceIsHarmless) {
  EXPECT_EQ(termDither(), 0);
  EXPECT_EQ(termDither(), 0);
  EXPECT_EQ(ditherCapacity(), 0u);
  // Repeats the two calls with lines really allocated, so the first one has something to release
  // and the second finds them gone.
  ASSERT_EQ(initDither(kCapacity), 0);
  EXPECT_EQ(termDither(), 0);
  EXPECT_EQ(termDither(), 0);
  EXPECT_EQ(ditherCapacity(), 0u);
  for (const Errors& l : gEDLines) EXPECT_TRUE(l.empty());
}

TEST(DitherStorage, InitAllocatesZeroedLinesAndReallocatesOnRequest) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {2480, 2480}, {4000, 4000}, {100, 100}, {1, kMinDitherCapacity}, {0, kMinDitherCapacity}};
  for (const auto& [requested, expected] : cases) {
    SCOPED_TRACE(requested);
    // Old values of 7 make the zero check below meaningful: capacities grow and shrink between
    // cases, and lines kept from the previous case would still hold them.
    for (Errors& l : gEDLines) std::fill(l.begin(), l.end(), 7);  // left by an earlier page
    ASSERT_EQ(initDither(requested), 0);
    EXPECT_EQ(ditherCapacity(), expected);
    // The size is in bytes, four for each 32-bit error: a capacity of 2480 gives 9920.
    EXPECT_EQ(gEDLineSize, expected * 4);
    for (const Errors& l : gEDLines) {
      ASSERT_EQ(l.size(), expected);
      EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](int32_t e) { return e == 0; }));
    }
  }
  termDither();
}

TEST(DitherStorage, UnrepresentableCapacityIsReportedAsNoMemory) {
  // 0x40000000 values of four bytes make 2^32 bytes, one more than a 32-bit size can hold.
  for (const uint32_t capacity : {0x40000000u, 0xFFFFFFFFu}) {
    // Lines exist before the failing call, so the checks after it show that a failed init also
    // releases the old ones.
    ASSERT_EQ(initDither(kCapacity), 0);
    EXPECT_EQ(initDither(capacity), kStatusNoMemory);
    EXPECT_EQ(ditherCapacity(), 0u);
    for (const Errors& l : gEDLines) EXPECT_TRUE(l.empty());
  }
}

// ---------------------------------------------------------------------------
// Error diffusion known answers.

TEST_F(HalftoneTest, DiffusionKnownAnswersAtLineZero) {
  struct Case {
    const char* name;
    Bytes gray;
    int toneSwitch;
    Bytes row;
    Errors errors;  // positions 0.. of the line's own errors
  };
  Bytes firstPixel129(8, 0);
  // Pixels are taken from the last to the first, so this one comes at position 7. It prints as
  // mask 0x01 and leaves 129 - 255 = -126 there.
  firstPixel129[0] = 129;
  // Traced for eight of 128: position 0 stays blank with error 128. Position 1 gathers 7 * 128 /
  // 39 = 22, so 150 prints and leaves -105. Position 2 gathers (5 * 128 - 7 * 105) / 48 = -1, so
  // 127 stays blank. The bits begin 0, 1, 0, as in 0x55.
  const Case cases[] = {
      {"eight of 128", filled(8, 128), 0, {0x55}, {128, -105, 127, -120, 124, -122, 123, -121}},
      {"ten of 255", filled(10, 255), 0, {0xFF, 0xC0}, Errors(10, 0)},
      {"ten of 255, tone map", filled(10, 255), 1, {0xFF, 0xC0}, Errors(10, 0)},
      {"first pixel 129 is the last bit", firstPixel129, 0, {0x01}, {0, 0, 0, 0, 0, 0, 0, -126}},
      {"sixteen of 200, tone map", filled(16, 200), 1, {0x08, 0x21}, {}},
      {"all 0", filled(16, 0), 0, {0x00, 0x00}, Errors(16, 0)},
      {"all 0, tone map", filled(16, 0), 1, {0x00, 0x00}, Errors(16, 0)},
      {"all 255", filled(16, 255), 0, {0xFF, 0xFF}, Errors(16, 0)},
      {"all 255, tone map", filled(19, 255), 1, {0xFF, 0xFF, 0xE0}, Errors(19, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes gray = c.gray;
    EXPECT_TRUE(sameBytes("row", c.row, diffuse(gray, 0, c.toneSwitch)));
    // Line 0 keeps its errors in the third error line.
    const std::span<const int32_t> kept(gEDLines[2].data(), c.errors.size());
    // The span is as long as the expected list, so a case with an empty list checks the row alone.
    EXPECT_TRUE(sameErrors("errors", c.errors, kept));
  }
}

TEST_F(HalftoneTest, ToneMapRewritesTheSourceOnlyWhenSwitchedOn) {
  const Bytes gray = {0, 16, 64, 127, 128, 192, 200, 240, 250, 255};
  std::array<uint8_t, 256> inverted{};
  // With this table the map is 255 - k again: gray 16 looks up entry 239, which is 16, and becomes
  // 255 - 16 = 239.
  for (int k = 0; k < 256; ++k) inverted[k] = static_cast<uint8_t>(255 - k);
  struct Case {
    const char* name;
    int toneSwitch;
    const uint8_t* table;
    Bytes mapped;
  };
  const Case cases[] = {
      {"default table", 1, nullptr, {0, 10, 30, 68, 68, 94, 98, 167, 215, 255}},
      {"given table", 1, inverted.data(), {255, 239, 191, 128, 127, 63, 55, 15, 5, 0}},
      {"switched off", 0, nullptr, gray},
      {"switched off, table given", 0, inverted.data(), gray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes src = gray;
    diffuse(src, 0, c.toneSwitch, c.table);
    EXPECT_TRUE(sameBytes("source", c.mapped, src));
  }
}

TEST_F(HalftoneTest, ToneMapIsBuiltOnlyAtLineZero) {
  std::array<uint8_t, 256> identity{};
  std::iota(identity.begin(), identity.end(), uint8_t{0});
  const Bytes gray = {16, 64, 200};

  Bytes src = gray;
  diffuse(src, 0, 1, identity.data());
  src = gray;
  diffuse(src, 1, 1, nullptr);
  EXPECT_TRUE(sameBytes("line 1 keeps the identity map", gray, src));

  src = gray;
  diffuse(src, 0, 0, nullptr);  // a line 0 without the map leaves it alone
  src = gray;
  diffuse(src, 1, 1, nullptr);
  EXPECT_TRUE(sameBytes("map survives a line 0 without it", gray, src));

  src = gray;
  diffuse(src, 0, 1, nullptr);
  // The same values as the default table gives in the test above: 16 becomes 10, 64 becomes 30 and
  // 200 becomes 98.
  EXPECT_TRUE(sameBytes("rebuilt from the default table", Bytes({10, 30, 98}), src));
}

TEST_F(HalftoneTest, ConsecutiveLinesUseThePreviousErrors) {
  const Bytes expected[] = {{0x55}, {0xAA}, {0xAA}};
  for (uint32_t line = 0; line < 3; ++line) {
    Bytes gray = filled(8, 128);
    EXPECT_TRUE(sameBytes("row", expected[line], diffuse(gray, line, 0))) << "line " << line;
  }
}

TEST_F(HalftoneTest, LineZeroRestartsTheDiffusion) {
  std::mt19937 rng(3);
  const Bytes gray = randomLine(rng, kCapacity);
  Bytes src = gray;
  const Bytes first = diffuse(src, 0, 1);
  for (uint32_t line = 1; line < 5; ++line) {
    Bytes other = randomLine(rng, kCapacity);
    diffuse(other, line, 1);
  }
  // The first call mapped src in place; without a fresh copy the tone map would be applied twice.
  src = gray;
  EXPECT_TRUE(sameBytes("row", first, diffuse(src, 0, 1)));
}

TEST_F(HalftoneTest, CountZeroWritesNothingButAdvancesTheRotation) {
  Bytes gray = filled(8, 128);
  diffuse(gray, 0, 0);  // errors go to gEDLines[2]

  Bytes none;
  Bytes row = filled(2, 0x5A);
  EXPECT_EQ(ditherGrayDiffusion2(none.data(), row.data(), 1, 0, 0, 0, nullptr), 0);
  EXPECT_TRUE(sameBytes("row", filled(2, 0x5A), row));

  // Had the empty line left the rotation alone, line 2 would take its place
  // and write gEDLines[0]; it writes gEDLines[1].
  gray = filled(8, 128);
  diffuse(gray, 2, 0);
  EXPECT_TRUE(std::all_of(gEDLines[0].begin(), gEDLines[0].end(), [](int32_t e) { return e == 0; }));
  EXPECT_NE(gEDLines[1][0], 0);
}

// Whole bytes only where count is a multiple of 8; a partial last byte is
// stored with its padding bits cleared and nothing beyond it is touched.
TEST_F(HalftoneTest, DiffusionWritesExactlyTheRowBytes) {
  const std::pair<uint32_t, std::size_t> cases[] = {{0, 0}, {1, 1},   {3, 1},   {7, 1},  {8, 1},
                                                    {9, 2}, {16, 2},  {17, 3},  {2477, 310},
                                                    {2480, 310}};
  for (const auto& [count, written] : cases) {
    SCOPED_TRACE(count);
    Bytes gray(count, 255);
    // Two bytes beyond the expected end keep their fill value if the call stays within the row.
    Bytes row = filled(written + 2, 0x5A);
    ASSERT_EQ(ditherGrayDiffusion2(gray.data(), row.data(), 0, 0, count, 1, nullptr), 0);
    Bytes expected = filled(written + 2, 0x5A);
    std::fill_n(expected.begin(), written, 0xFF);
    // The low byte of the shifted value has count % 8 leading ones: for count 3, 0xFF00 >> 3 is
    // 0x1FE0, which leaves 0xE0.
    if (count % 8 != 0) expected[written - 1] = static_cast<uint8_t>(0xFF00 >> (count % 8));
    EXPECT_TRUE(sameBytes("row", expected, row));
  }
}

TEST_F(HalftoneTest, LinesLongerThanTheErrorLinesAreRefused) {
  Bytes gray(kCapacity + 1, 200);
  Bytes row = filled(kCapacity / 8 + 2, 0x5A);
  gEDLines[1][5] = 9;
  EXPECT_EQ(ditherGrayDiffusion2(gray.data(), row.data(), 0, 0, kCapacity + 1, 1, nullptr),
            kStatusFailure);
  EXPECT_TRUE(sameBytes("source", Bytes(kCapacity + 1, 200), gray));
  EXPECT_TRUE(sameBytes("row", filled(kCapacity / 8 + 2, 0x5A), row));
  EXPECT_EQ(gEDLines[1][5], 9);

  // Without error lines the capacity is 0, so even a single pixel is too long.
  termDither();
  Bytes one = {200};
  EXPECT_EQ(ditherGrayDiffusion2(one.data(), row.data(), 0, 0, 1, 1, nullptr), kStatusFailure);
}

// ---------------------------------------------------------------------------
// The kernel and the rotation, called directly.

TEST(EDChange, PadsAPartialLastByteWithOnesThatErrorDiffusion8Clears) {
  // Ten pixels leave mask 0x20 in the second byte, so the kernel stores 0xC0 | 0x3F = 0xFF there.
  // 255 - 255 leaves no error, so the second call below starts from the same zeroed lines.
  const Bytes gray(10, 255);
  EDLineArray lines{Errors(16), Errors(16), Errors(16)};
  Bytes row(3, 0x5A);
  EDChange(gray.data(), row.data(), 10, lines[0], lines[1], lines[2], 1, 0);
  EXPECT_TRUE(sameBytes("kernel", Bytes({0xFF, 0xFF, 0x5A}), row));

  row = Bytes(3, 0x5A);
  int index = 0;
  ErrorDiffusion8(gray.data(), row.data(), 10, 0, lines, index, 0);
  EXPECT_TRUE(sameBytes("line", Bytes({0xFF, 0xC0, 0x5A}), row));
}

TEST(EDChange, FollowsTheStepBackwardsThroughTheSource) {
  std::mt19937 rng(11);
  for (const int32_t step : {1, 2, 3}) {
    constexpr uint32_t kCount = 37;
    // Places the start so that the last read is buffer index 0. For step 3 it is 72: reads go from
    // 72 + 36 = 108 down by threes, and the buffer holds exactly 109 bytes.
    const std::size_t start = static_cast<std::size_t>(step - 1) * (kCount - 1);
    const Bytes buffer = randomBytes(rng, start + kCount);
    std::array<Errors, 3> reference;
    for (Errors& l : reference) l = Errors(kCount);
    for (int32_t& e : reference[0]) e = std::uniform_int_distribution<int32_t>(-128, 128)(rng);
    for (int32_t& e : reference[1]) e = std::uniform_int_distribution<int32_t>(-128, 128)(rng);
    // Copied before the model runs, because the model overwrites reference[2].
    EDLineArray lines{reference[0], reference[1], reference[2]};

    Bytes expected(kCount / 8 + 1, 0);
    refEDChange(buffer, start, expected, kCount, reference[0], reference[1], reference[2], step, 0);
    Bytes actual(kCount / 8 + 1, 0);
    EDChange(buffer.data() + start, actual.data(), kCount, lines[0], lines[1], lines[2], step, 0);
    EXPECT_TRUE(sameBytes("row", expected, actual)) << "step " << step;
    EXPECT_TRUE(sameErrors("errors", reference[2], lines[2])) << "step " << step;
  }
}

TEST(ErrorDiffusion8, IndexChoosesTheRolesAndAdvances) {
  struct Case {
    int index;
    int roleIndex;  // the rotation the index stands for
    int next;
  };
  // Values outside 0 to 2 must behave like index 0 and leave 0 behind, including the two extremes,
  // where adding 1 could overflow.
  const Case cases[] = {{0, 0, 1},  {1, 1, 2},        {2, 2, 0},       {3, 0, 0},
                        {7, 0, 0},  {-1, 0, 0},       {-2, 0, 0},      {INT_MAX, 0, 0},
                        {INT_MIN, 0, 0}};
  std::mt19937 rng(5);
  constexpr uint32_t kCount = 21;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    RefDiffusion reference(kCount);
    for (Errors& l : reference.lines) {
      // All three lines start with different noise, so a swapped role changes the result instead
      // of passing unnoticed on zeros.
      for (int32_t& e : l) e = std::uniform_int_distribution<int32_t>(-128, 128)(rng);
    }
    EDLineArray lines{reference.lines[0], reference.lines[1], reference.lines[2]};
    const Bytes gray = randomLine(rng, kCount);

    Bytes expected(kCount / 8 + 1, 0);
    int referenceIndex = c.roleIndex;
    reference.errorDiffusion8(gray, expected, kCount, referenceIndex, 0);

    Bytes actual(kCount / 8 + 1, 0);
    int index = c.index;
    EXPECT_EQ(ErrorDiffusion8(gray.data(), actual.data(), kCount, 0, lines, index, 0), 0);
    EXPECT_EQ(index, c.next);
    EXPECT_TRUE(sameBytes("row", expected, actual));
    // Comparing all three buffers shows both that the errors went to the right one and that the
    // other two were left as they were.
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(sameErrors("errors", reference.lines[k], lines[k])) << "line " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Error diffusion against the reference model.

struct Page {
  uint32_t width;
  uint32_t lines;
  int toneSwitch;  // -1: a random choice per line
  // true gives the page its own random tone table, false passes a null pointer and so uses the
  // default one.
  bool givenTable;
  uint32_t bitOffset;
};

// Runs pages through ditherGray2 and the model side by side, comparing the
// row, the rewritten source and all three error lines after every line. The
// first page must start with the tone map on, so that both build theirs.
void compareWithModel(RefDiffusion& reference, std::span<const Page> pages, std::mt19937& rng) {
  std::array<uint8_t, 256> table{};
  for (const Page& page : pages) {
    if (page.givenTable) {
      const Bytes random = randomBytes(rng, 256);
      std::copy(random.begin(), random.end(), table.begin());
    }
    for (uint32_t line = 0; line < page.lines; ++line) {
      SCOPED_TRACE(::testing::Message() << "width " << page.width << " offset " << page.bitOffset
                                        << " line " << line);
      const int toneSwitch = page.toneSwitch >= 0 ? page.toneSwitch
                                                  : std::uniform_int_distribution<int>(0, 1)(rng);
      const uint8_t* toneTable = page.givenTable ? table.data() : nullptr;
      const Bytes gray = randomLine(rng, page.width);
      // A partial last byte is stored at index (offset + width) / 8, so the row needs one byte
      // more than that; the second extra byte catches writes beyond it.
      const Bytes before = randomBytes(rng, (page.bitOffset + page.width) / 8 + 2);

      Bytes expectedSrc = gray;
      Bytes expectedRow = before;
      reference.halftone(expectedSrc, expectedRow, line, page.bitOffset, page.width, toneSwitch,
                         toneTable);

      Bytes src = gray;
      Bytes row = before;
      ASSERT_EQ(ditherGray2(src.data(), row.data(), line, page.bitOffset, page.width,
                            kMethodErrorDiffusion, toneSwitch, toneTable),
                0);
      // These are ASSERTs because each line builds on the errors before it: after one difference
      // the later lines would only repeat the failure.
      ASSERT_TRUE(sameBytes("row", expectedRow, row));
      ASSERT_TRUE(sameBytes("source", expectedSrc, src));
      for (std::size_t k = 0; k < 3; ++k) {
        // Whole buffers are compared, not just the page width, so values left beyond a narrow line
        // count too. The model must therefore have the same capacity as the code.
        ASSERT_TRUE(sameErrors("error line", reference.lines[k], gEDLines[k])) << "buffer " << k;
      }
    }
  }
}

TEST_F(HalftoneTest, DiffusionMatchesTheModelOverManyWidths) {
  std::mt19937 rng(2480);
  RefDiffusion reference(kCapacity);
  // The smallest widths reach the special cases at both ends of a line, 7 to 9 and 15 to 17 lie
  // around byte limits, and 2480 fills the error lines exactly.
  const uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 100, 2477, 2479, 2480};
  for (const uint32_t width : widths) {
    const Page pages[] = {
        {width, 6, 1, false, 0},
        {width, 5, 0, false, 0},
        {width, 5, 1, true, 0},
        {width, 7, -1, false, 8},
        {width, 4, 1, false, 3},
    };
    compareWithModel(reference, pages, rng);
    // An ASSERT in the helper returns only from the helper, so this check is what ends the test.
    if (HasFatalFailure()) return;
  }
}

TEST_F(HalftoneTest, DiffusionMatchesTheModelWhenThePageWidthChanges) {
  std::mt19937 rng(77);
  RefDiffusion reference(kCapacity);
  const Page pages[] = {
      {2480, 4, 1, false, 0}, {3, 5, 1, false, 0},    {2477, 3, 0, false, 0},
      {1, 4, 1, false, 0},    {9, 6, -1, true, 0},    {2, 3, 1, false, 0},
  };
  compareWithModel(reference, pages, rng);
}

TEST_F(HalftoneTest, DiffusionMatchesTheModelAfterGrowingTheErrorLines) {
  constexpr uint32_t kWider = 3000;
  ASSERT_EQ(initDither(kWider), 0);
  std::mt19937 rng(3000);
  RefDiffusion reference(kWider);
  // 2481 is one pixel more than the fixture's capacity, so that page is accepted only because the
  // lines were enlarged.
  const Page pages[] = {{kWider, 4, 1, false, 0}, {2481, 4, 1, false, 0}, {7, 3, 1, false, 0}};
  compareWithModel(reference, pages, rng);
}

// Lines shorter than 4 pixels still read error positions up to 3; with the
// smallest error lines those are the last values they hold.
TEST_F(HalftoneTest, DiffusionMatchesTheModelWithTheSmallestErrorLines) {
  ASSERT_EQ(initDither(1), 0);
  ASSERT_EQ(ditherCapacity(), kMinDitherCapacity);
  std::mt19937 rng(4);
  // The model gets the same minimum size, so its at() throws if a short line reads beyond what the
  // smallest buffers hold.
  RefDiffusion reference(kMinDitherCapacity);
  const Page pages[] = {{4, 5, 1, false, 0}, {1, 5, 1, false, 0}, {2, 5, 0, false, 8},
                        {3, 5, -1, true, 0}, {4, 5, 1, false, 3}};
  compareWithModel(reference, pages, rng);
}

}  // namespace
}  // namespace vk208
