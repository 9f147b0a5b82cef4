// The fast paths the band encoder takes hold to the definitions they stand
// in for: the band halftoning (vector kernels, a skewed wavefront for error
// diffusion) gives the rows and leaves the error state of ditherGray2 called
// line by line, for every method, option, awkward width and way of cutting
// a page into bands, with both instruction sets; and the row encoder sends
// what a byte-by-byte reading of the encoding rules sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "command/protocol.h"
#include "filter/band_encoder.h"
#include "halftone/dither.h"
#include "halftone/error_diffusion.h"
#include "support/command_list.h"
#include "support/stdout_capture.h"

namespace vk208 {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Pages of random gray: noise, flat runs of every value (0 and 255 most),
// ramps, so that every branch of the diffusion sees errors of both signs.

Bytes randomPage(std::mt19937& rng, uint32_t bytesPerLine, uint32_t lines) {
  Bytes page(static_cast<std::size_t>(bytesPerLine) * lines);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<uint32_t> run(1, 40);
  for (std::size_t i = 0; i < page.size();) {
    const std::size_t n = std::min<std::size_t>(run(rng), page.size() - i);
    const int k = kind(rng);
    const auto flat = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : byte(rng));
    for (std::size_t j = 0; j < n; ++j, ++i) {
      page[i] = k <= 2 ? flat : k == 3 ? static_cast<uint8_t>(flat + 7 * j) : static_cast<uint8_t>(byte(rng));
    }
  }
  return page;
}

// The band encoder's definition, line by line: a copy of the gray line,
// reversed over bytesPerLine unless mirrored, halftoned into a cleared row,
// the row inverted for negative printing.
Bytes halftoneLineByLine(const Bytes& page, uint32_t bytesPerLine, uint32_t width, uint32_t firstLine, uint32_t lines,
                         int16_t method, bool mirror, bool negative) {
  const uint32_t rowBytes = (width + 7) / 8;
  Bytes rows(static_cast<std::size_t>(rowBytes) * lines);
  for (uint32_t k = 0; k < lines; ++k) {
    Bytes line(page.begin() + static_cast<std::ptrdiff_t>(k) * bytesPerLine,
               page.begin() + static_cast<std::ptrdiff_t>(k + 1) * bytesPerLine);
    if (!mirror) std::reverse(line.begin(), line.end());
    uint8_t* row = rows.data() + static_cast<std::size_t>(k) * rowBytes;
    ditherGray2(line.data(), row, firstLine + k, 0, width, method, 1, nullptr);
    if (negative) {
      for (uint32_t b = 0; b < rowBytes; ++b) row[b] = static_cast<uint8_t>(~row[b]);
    }
  }
  return rows;
}

// The same lines through ditherGrayBand, cut into bands of the given sizes
// (the last size repeating), as the band encoder cuts a page.
Bytes halftoneInBands(const Bytes& page, uint32_t bytesPerLine, uint32_t width, uint32_t firstLine, uint32_t lines,
                      int16_t method, bool mirror, bool negative, const std::vector<uint32_t>& cuts) {
  const uint32_t rowBytes = (width + 7) / 8;
  // Rows start dirty: every byte must be written.
  Bytes rows(static_cast<std::size_t>(rowBytes) * lines, 0xA5);
  std::size_t cut = 0;
  for (uint32_t done = 0; done < lines;) {
    const uint32_t n = std::min(cuts[std::min(cut++, cuts.size() - 1)], lines - done);
    const GrayBand band{page.data() + static_cast<std::size_t>(done) * bytesPerLine, bytesPerLine, bytesPerLine, width,
                        n, firstLine + done, mirror};
    ditherGrayBand(band, RowBand{rows.data() + static_cast<std::size_t>(done) * rowBytes, rowBytes, negative}, method);
    done += n;
  }
  return rows;
}

std::string firstDifference(const Bytes& expected, const Bytes& actual, uint32_t rowBytes) {
  for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
    if (expected[i] != actual[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "row %zu byte %zu: expected %02x, got %02x", i / rowBytes, i % rowBytes,
                    expected[i], actual[i]);
      return text;
    }
  }
  return expected.size() == actual.size() ? "" : "sizes differ";
}

// Runs a test body once with the widest instruction set and once limited to
// SSE2, restoring the default afterwards.
template <typename Body>
void forEachInstructionSet(Body body) {
  for (const bool sse2Only : {false, true}) {
    limitBandPathsToSse2(sse2Only);
    SCOPED_TRACE(sse2Only ? "SSE2" : (bandPathsUseAvx2() ? "AVX2" : "SSE2 (no AVX2 here)"));
    body();
  }
  limitBandPathsToSse2(false);
}

class BandPath : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(initDither(8192), 0); }
  void TearDown() override {
    termDither();
    limitBandPathsToSse2(false);
  }
};

struct Geometry {
  uint32_t width;
  uint32_t bytesPerLine;
  uint32_t lines;
};

// Widths around the vector sizes (8, 16, 32 pixels), the wavefront's lanes
// and skew, the printer's widths and the widest page; padded lines; heights
// that leave partial groups of lines.
constexpr Geometry kGeometries[] = {
    {1, 1, 9},       {2, 3, 9},       {3, 3, 7},      {4, 4, 6},      {5, 12, 5},     {7, 7, 35},
    {8, 8, 33},      {9, 16, 40},     {15, 15, 19},   {16, 16, 34},   {17, 20, 33},   {31, 31, 65},
    {33, 33, 66},    {47, 50, 37},    {64, 64, 35},   {95, 95, 33},   {96, 99, 34},   {97, 97, 70},
    {100, 107, 70},  {128, 128, 35},  {129, 131, 66}, {255, 255, 33}, {257, 260, 40}, {2477, 2480, 67},
    {2480, 2480, 70}, {3000, 3000, 33}, {8192, 8192, 34},
};

TEST_F(BandPath, MatchesLineByLineForEveryMethodAndOption) {
  std::mt19937 rng(20240611);
  forEachInstructionSet([&] {
    for (const Geometry& g : kGeometries) {
      const Bytes page = randomPage(rng, g.bytesPerLine, g.lines);
      for (const int16_t method : {kMethodThreshold, kMethodOrderedDither, kMethodErrorDiffusion}) {
        for (const bool mirror : {false, true}) {
          for (const bool negative : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(g.width) + " bpl " + std::to_string(g.bytesPerLine) + " method " +
                         std::to_string(method) + (mirror ? " mirror" : "") + (negative ? " negative" : ""));
            const Bytes expected =
                halftoneLineByLine(page, g.bytesPerLine, g.width, 0, g.lines, method, mirror, negative);
            const std::vector<int32_t> errorsAfter[3] = {gEDLines[0], gEDLines[1], gEDLines[2]};
            const Bytes actual =
                halftoneInBands(page, g.bytesPerLine, g.width, 0, g.lines, method, mirror, negative, {64});
            const uint32_t rowBytes = (g.width + 7) / 8;
            ASSERT_EQ(firstDifference(expected, actual, rowBytes), "");
            if (method == kMethodErrorDiffusion) {
              for (int k = 0; k < 3; ++k) ASSERT_EQ(gEDLines[k], errorsAfter[k]) << "error line " << k;
            }
          }
        }
      }
    }
  });
}

TEST_F(BandPath, ErrorDiffusionIsTheSameHoweverThePageIsCutIntoBands) {
  std::mt19937 rng(7);
  const uint32_t width = 2479;
  const uint32_t lines = 200;
  const Bytes page = randomPage(rng, width, lines);
  const Bytes expected = halftoneLineByLine(page, width, width, 0, lines, kMethodErrorDiffusion, false, false);
  const std::vector<std::vector<uint32_t>> cuttings = {
      {lines}, {1}, {2}, {3}, {31, 33}, {32}, {64, 1, 64}, {5, 17, 100}, {512}};
  forEachInstructionSet([&] {
    for (const std::vector<uint32_t>& cuts : cuttings) {
      SCOPED_TRACE("first band " + std::to_string(cuts[0]));
      const Bytes actual = halftoneInBands(page, width, width, 0, lines, kMethodErrorDiffusion, false, false, cuts);
      ASSERT_EQ(firstDifference(expected, actual, (width + 7) / 8), "");
    }
  });
}

TEST_F(BandPath, WhiteStretchesAreTheSameAsTheLineCallsMakeThem) {
  // White lines under zero errors stay white: bands of them are taken as a
  // whole. Around content, the errors it leaves decide.
  std::mt19937 rng(17);
  const uint32_t width = 500;
  Bytes page(static_cast<std::size_t>(width) * 300, 0);
  const Bytes content = randomPage(rng, width, 40);
  std::copy(content.begin(), content.end(), page.begin() + static_cast<std::ptrdiff_t>(width) * 130);
  page[static_cast<std::size_t>(width) * 260 + 3] = 1;  // one faint pixel far below
  forEachInstructionSet([&] {
    for (const bool negative : {false, true}) {
      const Bytes expected = halftoneLineByLine(page, width, width, 0, 300, kMethodErrorDiffusion, false, negative);
      const std::vector<int32_t> errorsAfter[3] = {gEDLines[0], gEDLines[1], gEDLines[2]};
      for (const std::vector<uint32_t>& cuts : {std::vector<uint32_t>{64}, {1}, {2, 127}, {300}}) {
        const Bytes actual = halftoneInBands(page, width, width, 0, 300, kMethodErrorDiffusion, false, negative, cuts);
        ASSERT_EQ(firstDifference(expected, actual, (width + 7) / 8), "") << "first band " << cuts[0];
        for (int k = 0; k < 3; ++k) ASSERT_EQ(gEDLines[k], errorsAfter[k]) << "error line " << k;
      }
    }
  });
}

TEST_F(BandPath, LineByLineCallsContinueWhereABandLeftOff) {
  // The band leaves the three error lines and their rotation as the line
  // calls would, so the page can go on either way, for every rotation index
  // the band can end on.
  std::mt19937 rng(99);
  const uint32_t width = 640;
  const uint32_t lines = 80;
  const Bytes page = randomPage(rng, width, lines);
  const Bytes expected = halftoneLineByLine(page, width, width, 0, lines, kMethodErrorDiffusion, true, false);
  forEachInstructionSet([&] {
    for (const uint32_t bandLines : {1U, 2U, 3U, 4U, 33U, 37U, 64U, 65U}) {
      SCOPED_TRACE("band of " + std::to_string(bandLines));
      Bytes actual = halftoneInBands(page, width, width, 0, bandLines, kMethodErrorDiffusion, true, false, {bandLines});
      const Bytes rest(page.begin() + static_cast<std::ptrdiff_t>(bandLines) * width, page.end());
      const Bytes tail =
          halftoneLineByLine(rest, width, width, bandLines, lines - bandLines, kMethodErrorDiffusion, true, false);
      actual.insert(actual.end(), tail.begin(), tail.end());
      ASSERT_EQ(firstDifference(expected, actual, width / 8), "");
    }
  });
}

TEST_F(BandPath, BandsContinueAPageTheLineCallsBegan) {
  std::mt19937 rng(5);
  const uint32_t width = 333;
  const uint32_t lines = 90;
  const Bytes page = randomPage(rng, width, lines);
  const Bytes expected = halftoneLineByLine(page, width, width, 0, lines, kMethodErrorDiffusion, false, true);
  forEachInstructionSet([&] {
    for (const uint32_t byLine : {1U, 2U, 5U, 40U}) {
      Bytes actual = halftoneLineByLine(page, width, width, 0, byLine, kMethodErrorDiffusion, false, true);
      const Bytes rest(page.begin() + static_cast<std::ptrdiff_t>(byLine) * width, page.end());
      const Bytes tail = halftoneInBands(rest, width, width, byLine, lines - byLine, kMethodErrorDiffusion, false, true,
                                         {32, 7});
      actual.insert(actual.end(), tail.begin(), tail.end());
      ASSERT_EQ(firstDifference(expected, actual, (width + 7) / 8), "") << "after " << byLine << " lines";
    }
  });
}

TEST_F(BandPath, ErrorLinesTheDiffusionCannotLeaveAreStillFollowedExactly) {
  // Errors stay within -128..128; other values (only a caller writing
  // gEDLines can put them there) take the exact line-by-line arithmetic.
  std::mt19937 rng(3);
  const uint32_t width = 300;
  const Bytes page = randomPage(rng, width, 40);
  const auto poke = [&] {
    Bytes first(page.begin(), page.begin() + width);
    Bytes row((width + 7) / 8);
    ditherGray2(first.data(), row.data(), 0, 0, width, kMethodErrorDiffusion, 1, nullptr);
    for (uint32_t q = 0; q < width; q += 7) {
      gEDLines[0][q] = 5000 - static_cast<int32_t>(q);
      gEDLines[2][q] = -3000;
    }
  };
  poke();
  const Bytes rest(page.begin() + width, page.end());
  const Bytes expected = halftoneLineByLine(rest, width, width, 1, 39, kMethodErrorDiffusion, false, false);
  forEachInstructionSet([&] {
    poke();
    const Bytes actual = halftoneInBands(rest, width, width, 1, 39, kMethodErrorDiffusion, false, false, {39});
    ASSERT_EQ(firstDifference(expected, actual, (width + 7) / 8), "");
  });
}

TEST_F(BandPath, LinesWiderThanTheErrorLinesAreRefusedAsTheLineCallsRefuseThem) {
  ASSERT_EQ(initDither(100), 0);
  std::mt19937 rng(11);
  const Bytes page = randomPage(rng, 120, 3);
  for (const bool negative : {false, true}) {
    Bytes rows(3 * 15, 0x5A);
    const int result = ditherGrayBand(GrayBand{page.data(), 120, 120, 120, 3, 0, false},
                                      RowBand{rows.data(), 15, negative}, kMethodErrorDiffusion);
    EXPECT_EQ(result, kStatusFailure);
    EXPECT_EQ(rows, Bytes(3 * 15, negative ? 0xFF : 0x00));
    EXPECT_EQ(rows, halftoneLineByLine(page, 120, 120, 0, 3, kMethodErrorDiffusion, false, negative));
  }
}

TEST_F(BandPath, GrayLinesAreLeftAsReceived) {
  std::mt19937 rng(1);
  const Bytes page = randomPage(rng, 2480, 40);
  for (const int16_t method : {kMethodThreshold, kMethodOrderedDither, kMethodErrorDiffusion}) {
    Bytes copy = page;
    Bytes rows(310 * 40);
    ditherGrayBand(GrayBand{copy.data(), 2480, 2480, 2480, 40, 0, false}, RowBand{rows.data(), 310, false}, method);
    EXPECT_EQ(copy, page) << method;
  }
}

// ---------------------------------------------------------------------------
// The row encoder against the rules read byte by byte: a segment buffer of
// 1024 bytes, the margin kept within five bytes, zero runs of eleven or more
// splitting rows other than the page's first.

void appendLinefeed(Bytes& out, uint32_t lines) {
  out.insert(out.end(), {protocol::kEsc, protocol::kTilde, protocol::kLineFeed, static_cast<uint8_t>(lines)});
}
void appendMargin(Bytes& out, uint32_t dots) {
  out.insert(out.end(), {protocol::kEsc, protocol::kTilde, protocol::kLeftMargin, static_cast<uint8_t>(dots & 0xFF),
                         static_cast<uint8_t>((dots >> 8) & 0xFF)});
}
void appendRaster(Bytes& out, const Bytes& segment) {
  const auto n = static_cast<uint32_t>(segment.size());
  out.insert(out.end(), {protocol::kEsc, protocol::kTilde, protocol::kRaster, static_cast<uint8_t>(n & 0xFF),
                         static_cast<uint8_t>(n >> 8)});
  out.insert(out.end(), segment.begin(), segment.end());
}

Bytes encodeByTheRules(const Bytes& row, uint32_t line, RowEncoderState& state) {
  Bytes out;
  Bytes segment;
  int64_t last = -1;
  bool started = false;
  for (uint32_t n = 0; n < row.size(); ++n) {
    if (row[n] == 0) continue;
    if (!started) {
      started = true;
      if (state.pendingAdvance > 0) {
        const uint32_t r = ((state.pendingAdvance - 1) % 255) + 1;
        for (uint32_t k = 0; k < (state.pendingAdvance - r) / 255; ++k) appendLinefeed(out, 255);
        appendLinefeed(out, r);
        state.pendingAdvance = 0;
      }
      if (n < state.margin || n - state.margin > 5) {
        appendMargin(out, n * 8);
        state.margin = n;
        last = static_cast<int64_t>(n) - 1;
      } else {
        last = static_cast<int64_t>(state.margin) - 1;
      }
    }
    if (static_cast<int64_t>(n) - last > 11 && line != 0) {
      if (!segment.empty()) appendRaster(out, segment);
      segment.clear();
      appendMargin(out, n * 8);
      state.margin = n;
      last = static_cast<int64_t>(n) - 1;
    }
    while (segment.size() <= 1023 && static_cast<int64_t>(n) - last > 1) {
      segment.push_back(0);
      ++last;
    }
    if (segment.size() <= 1023) {
      segment.push_back(row[n]);
      last = n;
    }
  }
  if (started && !segment.empty()) appendRaster(out, segment);
  return out;
}

// Rows with zero runs of every length around the split and margin limits,
// dense stretches, and blank rows.
Bytes randomRow(std::mt19937& rng, uint32_t size) {
  Bytes row(size, 0);
  std::uniform_int_distribution<int> shape(0, 9);
  std::uniform_int_distribution<uint32_t> gap(0, 16);
  std::uniform_int_distribution<int> byte(1, 255);
  if (shape(rng) == 0) return row;  // blank
  const bool dense = shape(rng) < 3;
  for (uint32_t n = gap(rng) * (dense ? 0 : 2); n < size;) {
    const uint32_t burst = 1 + gap(rng) * (dense ? 8 : 1);
    for (uint32_t k = 0; k < burst && n < size; ++k, ++n) row[n] = static_cast<uint8_t>(byte(rng));
    n += gap(rng) + (shape(rng) == 0 ? 30 : 0);
  }
  return row;
}

TEST(RowEncoderModel, SendsWhatTheRulesReadByteByByteSend) {
  std::mt19937 rng(42);
  for (const uint32_t size : {1U, 5U, 12U, 16U, 17U, 40U, 310U, 1024U, 1100U, 2100U}) {
    JobCxt cxt;
    RowEncoderState state;
    RowEncoderState modelState;
    Bytes expected;
    test::StdoutCapture out;
    for (uint32_t line = 0; line < 300; ++line) {
      // Every so often a page starts over: margin 0, a first line.
      const uint32_t pageLine = line % 100;
      if (pageLine == 0) state = modelState = RowEncoderState{};
      const Bytes row = randomRow(rng, size);
      const Bytes wanted = encodeByTheRules(row, pageLine, modelState);
      expected.insert(expected.end(), wanted.begin(), wanted.end());
      ASSERT_EQ(encodeRow(&cxt, state, row, pageLine), kStatusOk);
      ++state.pendingAdvance;
      ++modelState.pendingAdvance;
    }
    const Bytes actual = out.finish();
    EXPECT_EQ(test::commandList(actual), test::commandList(expected)) << "rows of " << size << " bytes";
    EXPECT_EQ(actual, expected) << "rows of " << size << " bytes";
  }
}

}  // namespace
}  // namespace vk208
