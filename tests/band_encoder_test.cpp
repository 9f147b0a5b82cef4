// Row encoding: line feeds for blank rows, margin moves, row splitting, and
// the page geometry every header is checked against.
#include <gtest/gtest.h>

#include <vector>

#include "filter/band_encoder.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/stdout_capture.h"

namespace vk208 {
namespace {

using test::CommandList;
using test::commandList;

// A 40-byte row with the given non-zero bytes.
std::vector<uint8_t> row(std::initializer_list<std::pair<int, uint8_t>> bytes, std::size_t size = 40) {
  // The vector starts as all zeros, so an empty list makes a blank row. Indexes are not
  // bounds-checked: each must be below size.
  std::vector<uint8_t> r(size, 0);
  for (auto [index, value] : bytes) r[static_cast<std::size_t>(index)] = value;
  return r;
}

// Encodes the rows as consecutive page lines, starting at line 0, and
// returns what was sent.
CommandList encode(const std::vector<std::vector<uint8_t>>& rows, RowEncoderState state = {}) {
  JobCxt cxt;
  test::StdoutCapture out;
  uint32_t line = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(encodeRow(&cxt, state, r, line++), kStatusOk);
    // Each row leaves one more line feed owed to the next. Blank rows send nothing, so the count
    // grows until a row with data pays it off; feeds still owed after the last row never appear in
    // the result.
    ++state.pendingAdvance;
  }
  return commandList(out.finish());
}

TEST(RowEncoder, WorkedExampleOfAPage) {
  std::vector<std::vector<uint8_t>> rows;
  rows.push_back(row({{10, 0x80}, {30, 0x01}}));
  rows.push_back(row({{10, 0x80}, {30, 0x01}}));
  for (int k = 2; k <= 300; ++k) rows.push_back(row({}));
  rows.push_back(row({{32, 0x08}}));
  EXPECT_EQ(encode(rows), (CommandList{"MARGIN 80", "RASTER 21: 80 00×19 01", "LF 1", "RASTER 1: 80", "MARGIN 240",
                                       "RASTER 1: 01", "LF 255", "LF 45", "RASTER 3: 00 00 08"}));
}

struct RowCase {
  const char* name;
  uint32_t line;
  // Counted in bytes, while the MARGIN command counts dots: byte 10 is MARGIN 80.
  uint32_t margin;
  std::vector<uint8_t> row;
  CommandList expected;
};

class RowEncoding : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowEncoding, SendsTheRow) {
  const RowCase& c = GetParam();
  JobCxt cxt;
  // pendingAdvance keeps its default, so no case expects a line feed.
  RowEncoderState state;
  state.margin = c.margin;
  test::StdoutCapture out;
  ASSERT_EQ(encodeRow(&cxt, state, c.row, c.line), kStatusOk);
  EXPECT_EQ(commandList(out.finish()), c.expected) << c.name;
}

// The cases sit on both sides of each limit. A split costs a 5-byte MARGIN plus a 5-byte RASTER
// header, so padding a gap of up to ten zeros is no longer than splitting; likewise, five leading
// zeros cost the same as one MARGIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowEncoding,
    ::testing::Values(
        RowCase{"blank row sends nothing", 3, 0, row({}), {}},
        RowCase{"ten zero bytes are padded", 1, 0, row({{0, 0xF0}, {11, 0x0F}}), {"RASTER 12: F0 00×10 0F"}},
        RowCase{"eleven zero bytes split the row", 1, 0, row({{0, 0xF0}, {12, 0x0F}}),
                {"RASTER 1: F0", "MARGIN 96", "RASTER 1: 0F"}},
        RowCase{"the first line is never split", 0, 0, row({{0, 0xF0}, {12, 0x0F}}), {"RASTER 13: F0 00×11 0F"}},
        RowCase{"five bytes past the margin are data", 1, 4, row({{9, 0x01}}), {"RASTER 6: 00×5 01"}},
        RowCase{"six bytes past the margin move it", 1, 4, row({{10, 0x01}}), {"MARGIN 80", "RASTER 1: 01"}},
        RowCase{"a byte before the margin moves it back", 1, 4, row({{3, 0x01}}), {"MARGIN 24", "RASTER 1: 01"}},
        RowCase{"trailing zero bytes are never sent", 1, 0, row({{0, 0xFF}, {1, 0xFF}}), {"RASTER 2: FF FF"}},
        RowCase{"a full 1024-byte row is one segment", 1, 0, std::vector<uint8_t>(1024, 0xFF),
                {"RASTER 1024: FF×1024"}}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      // gtest rejects spaces and hyphens in parameter names, so they become underscores. Two names
      // that differ only in such characters would collide.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(RowEncoder, PendingAdvanceIsFedInStepsOf255) {
  struct Case {
    uint32_t pending;
    CommandList feeds;
  };
  for (const Case& c : {Case{1, {"LF 1"}}, Case{255, {"LF 255"}}, Case{256, {"LF 255", "LF 1"}},
                        Case{510, {"LF 255", "LF 255"}}, Case{511, {"LF 255", "LF 255", "LF 1"}}}) {
    JobCxt cxt;
    RowEncoderState state;
    state.pendingAdvance = c.pending;
    test::StdoutCapture out;
    const std::vector<uint8_t> r = row({{0, 0x80}});
    encodeRow(&cxt, state, r, 5);
    CommandList expected = c.feeds;
    expected.push_back("RASTER 1: 80");
    EXPECT_EQ(commandList(out.finish()), expected) << c.pending;
    // The encoder must clear the debt in the caller's state, or the next row would feed the same
    // lines again.
    EXPECT_EQ(state.pendingAdvance, 0U);
  }
}

TEST(PageGeometry, AcceptsOnlyHeadersTheEncoderCanReadSafely) {
  auto header = [](uint32_t width, uint32_t bpp, uint32_t bytesPerLine) {
    cups_page_header2_t h = test::grayHeader(width, 10);
    h.cupsBitsPerPixel = bpp;
    h.cupsBytesPerLine = bytesPerLine;
    return h;
  };
  const auto ok = pageGeometry(header(2477, 8, 2477));
  ASSERT_TRUE(ok);
  // 2477 dots need 309.6 bytes, rounded up to 310. The 8192-dot limit gives the 1024-byte row used
  // above.
  EXPECT_EQ(ok->rowBytes, 310U);
  EXPECT_TRUE(pageGeometry(header(8192, 8, 8192)));
  EXPECT_TRUE(pageGeometry(header(100, 8, 104)));  // padded lines are fine
  EXPECT_TRUE(pageGeometry(header(0, 8, 0)));
  EXPECT_FALSE(pageGeometry(header(8193, 8, 8193)));
  EXPECT_FALSE(pageGeometry(header(100, 8, 99)));
  EXPECT_TRUE(pageGeometry(header(100, 8, 65536)));
  EXPECT_FALSE(pageGeometry(header(100, 8, 65537)));
  // 300 bytes per line is within the limits for 100 dots, so only the depth can cause the refusal.
  for (uint32_t bpp : {1U, 16U, 24U}) EXPECT_FALSE(pageGeometry(header(100, bpp, 300))) << bpp;
}

TEST(HalftoneMethod, ErrorDiffusionIsTheDefault) {
  EXPECT_EQ(halftoneMethod(kHalftoneBinary), 4);
  EXPECT_EQ(halftoneMethod(kHalftoneDither), 2);
  // Kinds outside the two named ones, even negative, get method 3 and no error.
  for (int kind : {0, 3, 7, -1}) EXPECT_EQ(halftoneMethod(kind), 3) << kind;
}

}  // namespace
}  // namespace vk208
