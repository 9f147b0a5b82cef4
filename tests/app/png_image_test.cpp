// The app's PNG reader against files libpng writes: where its limits fall,
// what each kind of pixel becomes on paper, and that damaged files, files
// that end early and a stop each end the read with their own outcome.
#include <gtest/gtest.h>

#include <png.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/png_image.h"

namespace vk208::app {
namespace {

// Describes one test image, by default two 8-bit gray pixels in one row. An empty row is allowed:
// encode fills it with zeros, which makes the pixels black in gray.
struct Source {
  std::uint32_t width = 2;
  std::uint32_t height = 1;
  int color = PNG_COLOR_TYPE_GRAY;
  int depth = 8;
  bool interlaced = false;
  std::vector<unsigned char> row;  // every row's bytes, as the file holds them
  std::vector<png_color> palette;
  std::vector<png_byte> transparent;  // tRNS alpha of each palette entry
  std::optional<std::pair<png_uint_32, png_uint_32>> pixels_per_metre;
};

// Writes the image into memory with libpng. Each row of the picture gets the same bytes, so a
// reader's output can be checked against a single expected row.
std::vector<unsigned char> encode(const Source& s) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here, so this has to be
  // set before the calls that write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.color,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette goes in before the transparency, since the alpha values belong to palette entries.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparent.empty()) {
    png_set_tRNS(png, info, s.transparent.data(), static_cast<int>(s.transparent.size()), nullptr);
  }
  if (s.pixels_per_metre) {
    png_set_pHYs(png, info, s.pixels_per_metre->first, s.pixels_per_metre->second, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  std::vector<unsigned char> row = s.row;
  // libpng reads a full row from the buffer whatever the test supplied, so a short row is padded
  // with zeros to the size the header implies.
  row.resize(png_get_rowbytes(png, info));
  // Gives 7 passes for Adam7 and 1 otherwise. Each pass is handed the full set of rows, and libpng
  // picks out the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < s.height; ++y) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

class PngImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/png_image_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  PngRead read(const std::vector<unsigned char>& bytes, const ImageLimits& limits = {},
               const std::function<bool()>& stop = {}) {
    path_ = dir_ + "/image.png";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the reader opens the path. Later calls in a test overwrite the same file.
    std::ofstream{path_, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return readPngGray(path_.c_str(), limits, stop);
  }
  std::string dir_;
  std::string path_;
};

struct LimitCase {
  const char* name;
  std::uint32_t width, height;
  ImageLimits limits;
  PngOutcome outcome;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class PngLimitTest : public PngImageTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PngLimitTest, EdgesOfTheLimits) {
  const LimitCase& c = GetParam();
  Source s;
  s.width = c.width;
  s.height = c.height;
  const PngRead r = read(encode(s), c.limits);
  EXPECT_EQ(r.outcome, c.outcome) << pngProblem(r, c.limits);
  if (c.outcome == PngOutcome::kRead) {
    EXPECT_EQ(r.image.pixels.size(), std::size_t{c.width} * c.height);
  }
  if (c.outcome == PngOutcome::kTooLarge) {
    // The message must give the image's own size, such as 17x16, not the limit it broke.
    EXPECT_NE(pngProblem(r, c.limits).find(std::to_string(c.width) + "x" + std::to_string(c.height)),
              std::string::npos);
  }
}

// The third limit counts bytes of gray output: 16 x 16 needs exactly 256, so 256 passes and 255
// does not. The cases with one column or row more need 272 bytes and are given 1024, so only the
// side length can refuse them. The default limit on a side lies at 16384.
INSTANTIATE_TEST_SUITE_P(
    Limits, PngLimitTest,
    ::testing::Values(LimitCase{"at_every_limit", 16, 16, {16, 16, 256}, PngOutcome::kRead},
                      LimitCase{"one_column_more", 17, 16, {16, 16, 1024}, PngOutcome::kTooLarge},
                      LimitCase{"one_row_more", 16, 17, {16, 16, 1024}, PngOutcome::kTooLarge},
                      LimitCase{"one_byte_short", 16, 16, {16, 16, 255}, PngOutcome::kTooLarge},
                      LimitCase{"widest_by_default", 16384, 1, {}, PngOutcome::kRead},
                      LimitCase{"wider_than_the_default", 16385, 1, {}, PngOutcome::kTooLarge},
                      LimitCase{"taller_than_the_default", 1, 16385, {}, PngOutcome::kTooLarge}),
    [](const auto& info) { return std::string{info.param.name}; });

struct PixelCase {
  const char* name;
  Source source;
  std::vector<unsigned char> gray;  // the first row as read
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PngPixelTest : public PngImageTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PngPixelTest, EveryKindOfPixelBecomesGrayOverWhitePaper) {
  const PixelCase& c = GetParam();
  // Both layouts must give the same pixels; an interlaced file reaches its final rows only after
  // the last pass.
  for (bool interlaced : {false, true}) {
    Source s = c.source;
    s.interlaced = interlaced;
    s.height = 9;  // every Adam7 pass has rows
    const PngRead r = read(encode(s));
    ASSERT_EQ(r.outcome, PngOutcome::kRead) << pngProblem(r, {});
    ASSERT_EQ(r.image.pixels.size(), std::size_t{s.width} * s.height);
    for (std::uint32_t y = 0; y < s.height; ++y) {
      const std::vector<unsigned char> row(r.image.pixels.begin() + y * s.width,
                                           r.image.pixels.begin() + (y + 1) * s.width);
      ASSERT_EQ(row, c.gray) << "row " << y << (interlaced ? ", interlaced" : "");
    }
  }
}

// The row is given as packed file bytes, so its length depends on depth and channels: three 1-bit
// pixels take one byte, one 16-bit RGBA pixel takes eight.
Source source(int color, int depth, std::vector<unsigned char> row, std::uint32_t width = 2) {
  Source s;
  s.color = color;
  s.depth = depth;
  s.row = std::move(row);
  s.width = width;
  return s;
}

Source palette() {
  Source s = source(PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2});
  s.width = 3;
  // Entries 0 and 1 are both black and differ only in alpha, so a reader that ignored transparency
  // would give 0 for the first pixel instead of 255. Entry 2 has no alpha value and is therefore
  // opaque.
  s.palette = {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}};
  s.transparent = {0, 255};
  return s;
}

// Transparent pixels show white paper. Black at alpha 128 leaves 255 - 128 = 127. The bits 101 of
// the first case expand to 255, 0, 255, and 4-bit 15 expands to 255. Pure red gives 54, about
// 0.2126 x 255, so the channels are weighted and not averaged, which would give 85.
INSTANTIATE_TEST_SUITE_P(
    Pixels, PngPixelTest,
    ::testing::Values(
        PixelCase{"gray_1_bit", source(PNG_COLOR_TYPE_GRAY, 1, {0b10100000}, 3), {255, 0, 255}},
        PixelCase{"gray_4_bit", source(PNG_COLOR_TYPE_GRAY, 4, {0xF0}), {255, 0}},
        PixelCase{"gray_16_bit", source(PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0xFF, 0, 0}), {255, 0}},
        PixelCase{"gray_alpha", source(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0, 0, 255, 0, 128}, 3), {255, 0, 127}},
        PixelCase{"gray_alpha_16_bit", source(PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0, 0, 0, 0, 0, 0, 255, 255}),
                  {255, 0}},
        PixelCase{"rgb", source(PNG_COLOR_TYPE_RGB, 8, {255, 255, 255, 0, 0, 0}), {255, 0}},
        PixelCase{"rgb_red_is_a_dark_gray_not_white", source(PNG_COLOR_TYPE_RGB, 8, {255, 0, 0}, 1), {54}},
        PixelCase{"rgba", source(PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 0, 0, 0, 0, 255}), {255, 0}},
        PixelCase{"rgba_16_bit", source(PNG_COLOR_TYPE_RGB_ALPHA, 16, std::vector<unsigned char>(8, 0), 1), {255}},
        PixelCase{"palette_with_transparency", palette(), {255, 0, 255}}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(PngImageTest, ResolutionComesFromPhysAndMustBeSquare) {
  Source s;
  // pHYs counts pixels per metre: 11811 x 0.0254 is 299.9994, so the reader has to round to reach
  // 300 rather than cut down to 299. In the same way 5906 gives 150.
  s.pixels_per_metre = {{11811, 11811}};
  PngRead r = read(encode(s));
  ASSERT_EQ(r.outcome, PngOutcome::kRead);
  EXPECT_EQ(r.image.ppi, 300);
  s.pixels_per_metre = {{11811, 5906}};
  r = read(encode(s));
  EXPECT_EQ(r.outcome, PngOutcome::kNotSquare);
  EXPECT_NE(pngProblem(r, {}).find("300 by 150"), std::string::npos) << pngProblem(r, {});
}

// The IDAT chunk's first data byte, for damage inside the image data.
std::size_t idatData(const std::vector<unsigned char>& png) {
  // Walks the chunks from just after the 8-byte signature. A chunk is a 4-byte big-endian length,
  // a 4-byte type, the data and a 4-byte CRC, so the next one starts 12 + length bytes on. Returns
  // 0 if there is no IDAT.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") return at + 8;
    at += 12 + length;
  }
  return 0;
}

TEST_F(PngImageTest, DamageAndEarlyEndsEndTheReadOnce) {
  Source s;
  s.width = 64;
  s.height = 64;
  s.row.assign(64, 0x55);
  const std::vector<unsigned char> good = encode(s);
  // The undamaged file must read first; otherwise the failures below could come from the image
  // itself.
  ASSERT_EQ(read(good).outcome, PngOutcome::kRead);

  const std::vector<unsigned char> half(good.begin(), good.begin() + good.size() / 2);
  const std::vector<unsigned char> no_end(good.begin(), good.end() - 12);  // IEND is 12 bytes
  std::vector<unsigned char> bad_crc = good;
  // Flips a byte of the compressed data and leaves the stored CRC as it was, so the two no longer
  // agree.
  bad_crc[idatData(good) + 3] ^= 0xFF;
  const std::vector<unsigned char> not_png{'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g'};
  for (const auto& [name, bytes, outcome] :
       {std::tuple{"cut in half", half, PngOutcome::kDamaged}, std::tuple{"no IEND", no_end, PngOutcome::kDamaged},
        std::tuple{"bad IDAT CRC", bad_crc, PngOutcome::kDamaged},
        std::tuple{"not a PNG", not_png, PngOutcome::kNotPng}}) {
    const PngRead r = read(bytes);
    EXPECT_EQ(r.outcome, outcome) << name << ": " << pngProblem(r, {});
    // Rows decoded before the damage was met must not be handed out as a partial image.
    EXPECT_TRUE(r.image.pixels.empty()) << name;
  }
}

TEST_F(PngImageTest, AStopEndsTheReadAtAnyPoint) {
  Source s;
  s.width = 64;
  s.height = 64;
  const std::vector<unsigned char> good = encode(s);
  // The n-th question is answered yes: from the first read of the file to
  // the last bytes before IEND.
  int asked = 0;
  // Each round reads the file afresh and stops one question later, until the read asks fewer than
  // n questions and completes.
  for (int n = 1;; ++n) {
    asked = 0;
    // Answers yes exactly once, so a reader that went on after it would finish and end the loop
    // too early.
    const PngRead r = read(good, {}, [&] { return ++asked == n; });
    if (r.outcome == PngOutcome::kRead) {
      // Finishing at n means n - 1 earlier rounds were stopped, so this demands at least two
      // questions per read.
      EXPECT_GT(n, 2);
      break;
    }
    ASSERT_EQ(r.outcome, PngOutcome::kStopped) << "stopped at question " << n << ": " << pngProblem(r, {});
    // Keeps the loop finite if no round ever completes.
    ASSERT_LT(n, 1000);
  }
}

}  // namespace
}  // namespace vk208::app
