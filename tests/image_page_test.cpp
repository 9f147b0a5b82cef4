// The page image writer: the stored layout of every kind, block placement,
// and files in all three formats decoded back with libpng, libtiff and
// libjpeg; the print path's page images in a private scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "debug/debug_mode.h"
#include "image/image_encoder.h"
#include "image/image_reader.h"
#include "image/page_image.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

using test::readText;
// Checks page images at three levels: the pixel buffer in memory, finished files decoded back, and
// the images made while a job prints. An image is created by InitializeImageObj, filled block by
// block through OutputImageData, then handed over to TerminateImageObj, which writes the file and
// releases the image. The printing tests wrap that path in startPageImages, dataWriteTIFF for each
// line and endPageImages, in that order. Those calls share the globals gZPData, gTIFF_OUTPUT and
// the two gTiffObj pointers, so the fixture resets them around every test.
std::vector<uint8_t> storedBytes(const ImageObj& image) {
  const std::size_t size = image.width * image.height * imageKindBytesPerPixel(image.kind);
  return {image.pixels.get(), image.pixels.get() + size};
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed creation
// is reported here and the caller gets whatever pointer was left. The default path lies in a
// directory that should not exist, which is fine for tests that look only at memory, since
// creating an image does not open its file.
std::unique_ptr<ImageObj> makeImage(uint64_t width, uint64_t height, uint32_t kind, int32_t format = kImageFormatPNG,
                                    const std::string& path = "/nonexistent/unused.png") {
  std::unique_ptr<ImageObj> image;
  EXPECT_EQ(InitializeImageObj(path, width, height, kind, format, &image), 0);
  return image;
}

TEST(ImageObjCreate, EveryKindStartsAtItsInitialByte) {
  struct Case {
    uint32_t kind;
    uint32_t bytesPerPixel;
    uint8_t initial;
  };
  // Kinds 5 and 11 start at 0x00 because they store inverted samples: zero is what a source sample
  // at full value turns into. The other kinds start at 0xFF.
  const Case cases[] = {{0, 4, 0xFF}, {1, 4, 0xFF}, {2, 4, 0xFF}, {3, 4, 0xFF},  {4, 1, 0xFF},
                        {5, 1, 0x00}, {6, 8, 0xFF}, {7, 8, 0xFF}, {8, 8, 0xFF},  {9, 8, 0xFF},
                        {10, 2, 0xFF}, {11, 2, 0x00}, {12, 1, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    auto image = makeImage(3, 2, c.kind, kImageFormatTIFF, "/x/y.tif");
    ASSERT_TRUE(image);
    EXPECT_EQ(imageKindBytesPerPixel(c.kind), c.bytesPerPixel);
    // The 3 by 2 image has 6 pixels, so kind 0 must hold 24 bytes of 0xFF and kind 11 must hold 12
    // bytes of 0x00.
    EXPECT_EQ(storedBytes(*image), std::vector<uint8_t>(6 * c.bytesPerPixel, c.initial));
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->kind, c.kind);
    EXPECT_EQ(image->format, kImageFormatTIFF);
    EXPECT_EQ(*getImageFileURL(image.get()), "/x/y.tif");
  }
  EXPECT_EQ(getImageFileURL(nullptr), nullptr);
}

TEST(ImageObjCreate, BadArgumentsFail) {
  // Each check of the out pointer needs a live image in it beforehand, otherwise a pointer left
  // alone and one reset to null would look the same.
  auto sentinel = [] { return makeImage(1, 1, 4); };
  std::unique_ptr<ImageObj> out = sentinel();
  ImageObj* before = out.get();
  EXPECT_EQ(InitializeImageObj("/a.png", 0, 5, 4, 2, &out), -1);
  EXPECT_EQ(InitializeImageObj("/a.png", 5, 0, 4, 2, &out), -1);
  EXPECT_EQ(InitializeImageObj("", 5, 5, 4, 2, &out), -1);
  // Compares addresses, so replacing the image with an equal one would fail too. A zero size or an
  // empty path must be refused before out is changed.
  EXPECT_EQ(out.get(), before) << "out must stay untouched";
  EXPECT_EQ(InitializeImageObj("/a.png", 5, 5, 4, 2, nullptr), -1);

  // 13 is one past the last kind. Unlike the refusals above, this one clears out, so a caller
  // loses the image it held there.
  EXPECT_EQ(InitializeImageObj("/a.png", 5, 5, 13, 2, &out), -1);
  EXPECT_FALSE(out) << "kind 13 sets out to null";

  out = sentinel();
  // The pixel count is 2 to the power 80, which wraps to 0 in 64 bits; a plain product would pass
  // for a tiny image.
  EXPECT_EQ(InitializeImageObj("/a.png", uint64_t{1} << 40, uint64_t{1} << 40, 4, 2, &out), -1);
  EXPECT_FALSE(out);
  out = sentinel();
  // Kind 9 takes 8 bytes per pixel. The true size is far beyond 64 bits, and the wrapped product
  // is 2^64 - 24, so the overflow has to be noticed in the multiplication itself.
  EXPECT_EQ(InitializeImageObj("/a.png", ~uint64_t{0}, 3, 9, 2, &out), -1) << "size overflows 64 bits";
  EXPECT_FALSE(out);
}

TEST(ImageObjBlocks, SourcePixelsAreConvertedAsTheKindSays) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint64_t width;
    std::vector<uint8_t> source;
    std::vector<uint8_t> stored;  // the image's only row afterwards
  };
  // Kinds 0 and 6 take fewer source bytes than they store: 3 become 4, and 6 become 8. In the kind
  // 11 row the bytes 0x34, 0x12 are the little-endian sample 0x1234; inverted it is 0xEDCB, stored
  // as 0xCB, 0xED. In the bitmap row the highest bit is the leftmost pixel, so 0x80 is pixel 0 and
  // 0x40 in the second byte is pixel 9.
  const Case cases[] = {
      {"kind 0 gets a zero first component", 0, 1, {10, 20, 30}, {0, 10, 20, 30}},
      {"kind 1 copies", 1, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"kind 2 copies", 2, 1, {5, 6, 7, 8}, {5, 6, 7, 8}},
      {"kind 3 copies", 3, 1, {9, 8, 7, 6}, {9, 8, 7, 6}},
      {"kind 4 copies", 4, 3, {0, 1, 255}, {0, 1, 255}},
      {"kind 5 inverts", 5, 3, {0, 1, 255}, {255, 254, 0}},
      {"kind 6 gets a zero first component", 6, 1, {1, 2, 3, 4, 5, 6}, {0, 0, 1, 2, 3, 4, 5, 6}},
      {"kind 7 copies", 7, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"kind 10 copies", 10, 2, {0x34, 0x12, 0xFF, 0x00}, {0x34, 0x12, 0xFF, 0x00}},
      {"kind 11 inverts", 11, 2, {0x34, 0x12, 0x00, 0x00}, {0xCB, 0xED, 0xFF, 0xFF}},
      {"kind 12 paints set bits black",
       12,
       10,
       {0x80, 0x40},
       {0, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is one row taller than the block, so a write that runs past its row becomes
    // visible.
    auto image = makeImage(c.width, 2, c.kind);
    ASSERT_EQ(OutputImageData(image.get(), 0, 0, c.width, 1, c.source.data()), 0);
    std::vector<uint8_t> expected = c.stored;
    // The second row is never reached and keeps the initial bytes.
    const uint8_t initial = (c.kind == 5 || c.kind == 11) ? 0x00 : 0xFF;
    // Growing the vector fills the second row: for kind 0, four stored bytes are followed by four
    // bytes of 0xFF.
    expected.resize(c.stored.size() * 2, initial);
    EXPECT_EQ(storedBytes(*image), expected);
  }
}

// A clear bit means "leave this pixel", not "paint it white". The second block has a clear bit for
// pixel 0, which the first block made black, and the pixel must still be 0 afterwards. Overlapping
// blocks therefore add up.
TEST(ImageObjBlocks, ABitmapBlockOnlyAddsBlackPixels) {
  auto image = makeImage(10, 1, kImageKindBitmap);
  const uint8_t first[] = {0x80, 0x00};
  const uint8_t second[] = {0x00, 0x40};
  OutputImageData(image.get(), 0, 0, 10, 1, first);
  OutputImageData(image.get(), 0, 0, 10, 1, second);
  EXPECT_EQ(storedBytes(*image), (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST(ImageObjBlocks, ABlockLandsAtItsCornerAndRowsFollowWithoutGaps) {
  auto image = makeImage(8, 6, kImageKindRGBA8);
  // Two source rows of 3 pixels: row r, pixel p is (r, p, 7, 9).
  std::vector<uint8_t> source;
  // The source rows are 3 * 4 = 12 bytes apart while the image rows are 32 bytes apart. The two
  // distances must be kept separate, or the second row would be read from the wrong place.
  for (uint8_t r = 0; r < 2; ++r) {
    for (uint8_t p = 0; p < 3; ++p) source.insert(source.end(), {r, p, 7, 9});
  }
  // The arguments are column, row, width and height, then the source; the block covers columns 2
  // to 4 of rows 3 and 4.
  ASSERT_EQ(OutputImageData(image.get(), 2, 3, 3, 2, source.data()), 0);
  const std::vector<uint8_t> bytes = storedBytes(*image);
  for (uint64_t y = 0; y < 6; ++y) {
    for (uint64_t x = 0; x < 8; ++x) {
      const std::size_t at = (y * 8 + x) * 4;
      // All 48 pixels are compared, so bytes written beside the block are caught as well as wrong
      // ones inside it.
      const bool inside = y >= 3 && y < 5 && x >= 2 && x < 5;
      const std::vector<uint8_t> pixel(bytes.begin() + at, bytes.begin() + at + 4);
      const std::vector<uint8_t> expected =
          inside ? std::vector<uint8_t>{uint8_t(y - 3), uint8_t(x - 2), 7, 9} : std::vector<uint8_t>(4, 0xFF);
      EXPECT_EQ(pixel, expected) << "pixel " << x << "," << y;
    }
  }
  // The offset is 104. The byte is 0 because it holds the source row number, whereas an untouched
  // byte would be 0xFF.
  EXPECT_EQ(bytes[(3 * 8 + 2) * 4], 0) << "first byte of the block at 3*8*4 + 2*4";
}

TEST(ImageObjBlocks, BlocksReachingOutsideAreClipped) {
  // Lines of 12 gray bytes into an image 10 wide: the two extra bytes of a
  // line must not spill into the next row.
  auto image = makeImage(10, 3, kImageKindInvertedGray8);
  std::vector<uint8_t> lines(12 * 4, 0x00);
  // The block starts at row 1 and claims 4 rows, but only rows 1 and 2 exist. Clipping has to work
  // in both directions, and the source must still advance by 12 bytes per line.
  ASSERT_EQ(OutputImageData(image.get(), 0, 1, 12, 4, lines.data()), 0);
  std::vector<uint8_t> expected(30, 0xFF);
  // Row 0 lies above the block and keeps the initial 0x00 of this kind; the zero source bytes are
  // inverted to 0xFF in the two rows below.
  std::fill(expected.begin(), expected.begin() + 10, 0x00);
  EXPECT_EQ(storedBytes(*image), expected);

  auto bitmap = makeImage(10, 1, kImageKindBitmap);
  const uint8_t bits[] = {0xFF, 0xFF};
  // Column 8 plus 16 pixels reaches column 24, yet the image ends at 10. Only the first two source
  // bits land, on pixels 8 and 9, and the other 14 are dropped.
  ASSERT_EQ(OutputImageData(bitmap.get(), 8, 0, 16, 1, bits), 0);
  EXPECT_EQ(storedBytes(*bitmap), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 0, 0}));
  // Column 10 and, in the next call, row 1 are the first positions past the edge. Such a block
  // counts as success, so callers need not clip beforehand.
  EXPECT_EQ(OutputImageData(bitmap.get(), 10, 0, 1, 1, bits), 0) << "a block wholly outside writes nothing";
  EXPECT_EQ(OutputImageData(bitmap.get(), 0, 1, 1, 1, bits), 0);
}

TEST(ImageObjBlocks, MissingImageOrSourceOrUnknownKindFails) {
  const uint8_t byte = 0;
  EXPECT_EQ(OutputImageData(nullptr, 0, 0, 1, 1, &byte), -1);
  auto image = makeImage(1, 1, 4);
  EXPECT_EQ(OutputImageData(image.get(), 0, 0, 1, 1, nullptr), -1);
  // Creation refuses kind 13, so the kind is changed afterwards to reach the check that
  // OutputImageData makes on its own.
  image->kind = 13;
  EXPECT_EQ(OutputImageData(image.get(), 0, 0, 1, 1, &byte), -1);
}

// --- Files ---------------------------------------------------------------

struct KindExpectation {
  uint32_t sourceBytes;
  uint32_t channels;  // in a PNG or TIFF file
  uint32_t bits;      // in a PNG or TIFF file
};

// The file shape of a kind can be smaller than its stored pixel: kinds 1 and 7 have four
// components, but the first is a filler that no file holds, which leaves 3 channels. Inverted
// kinds share the shape of the plain ones. The default covers the bitmap, which becomes 8-bit
// gray.
KindExpectation expectationFor(uint32_t kind) {
  switch (kind) {
    case 0: return {3, 3, 8};
    case 1: return {4, 3, 8};
    case 2: case 3: return {4, 4, 8};
    case 4: case 5: return {1, 1, 8};
    case 6: return {6, 3, 16};
    case 7: return {8, 3, 16};
    case 8: case 9: return {8, 4, 16};
    case 10: case 11: return {2, 1, 16};
    default: return {0, 1, 8};
  }
}

// A smooth pattern (JPEG keeps it within a few levels) in 16 bits.
uint16_t patternSample(uint32_t x, uint32_t y, uint32_t channel) {
  // Results run from 2000 to 61999, so the high byte stays between 7 and 242. For x 1, y 2,
  // channel 1 the sum is 1400 + 4200 + 9000 + 2000 = 16600, high byte 64. The step of 9000 between
  // channels keeps them different at every pixel, so swapped channels are noticed.
  return static_cast<uint16_t>((x * 1400 + y * 2100 + channel * 9000) % 60000 + 2000);
}

// The source line of a kind and what a lossless file holds for each pixel,
// in the file's channel order (gray, RGB or RGBA) at the kind's depth.
struct Fixture {
  std::vector<uint8_t> source;                 // height rows without gaps
  std::vector<std::vector<uint16_t>> pixels;   // expected samples per pixel
};

// Builds the source bytes and the expected samples from the same pattern values in one pass. The
// expectation is worked out here independently of the image writer, so a change to a kind's layout
// has to be made in both places.
Fixture makeFixture(uint32_t kind, uint32_t width, uint32_t height) {
  Fixture f;
  const KindExpectation e = expectationFor(kind);
  // Writes the low byte first whatever the host's byte order: 0x1234 is appended as 0x34, 0x12.
  auto le16 = [&](uint16_t v) {
    f.source.push_back(static_cast<uint8_t>(v));
    f.source.push_back(static_cast<uint8_t>(v >> 8));
  };
  if (kind == kImageKindBitmap) {
    // Rows are padded to whole bytes: a width of 37 takes 5 bytes, and the last 3 bits of each row
    // stay clear.
    const uint32_t rowBytes = (width + 7) / 8;
    f.source.assign(std::size_t{rowBytes} * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // The pattern repeats every 7 pixels, so it does not line up with the 8 bits of a byte and
        // a reversed bit order shows. In row 0 pixels 0, 3, 5 and 7 are set, which makes the first
        // byte 0x95.
        const bool set = (x * 3 + y * 5) % 7 < 3;
        if (set) f.source[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        f.pixels.push_back({static_cast<uint16_t>(set ? 0 : 255)});
      }
    }
    return f;
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t r = patternSample(x, y, 0);
      const uint16_t g = patternSample(x, y, 1);
      const uint16_t b = patternSample(x, y, 2);
      const uint16_t a = patternSample(x, y, 3);
      const bool deep = e.bits == 16;
      // Takes the high byte, the same reduction that depth applies to the expected samples, so
      // both sides round alike.
      auto s8 = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
      switch (kind) {
        case 0: f.source.insert(f.source.end(), {s8(r), s8(g), s8(b)}); break;
        // The leading 0x77 is a marker that appears nowhere in the expectation; if it reached the
        // file, the first channel would be wrong.
        case 1: f.source.insert(f.source.end(), {0x77, s8(r), s8(g), s8(b)}); break;
        // Kind 2 has alpha first and kind 3 has it last, but both expect R, G, B, A. Kinds 8 and 9
        // repeat this pair in 16 bits.
        case 2: f.source.insert(f.source.end(), {s8(a), s8(r), s8(g), s8(b)}); break;
        case 3: f.source.insert(f.source.end(), {s8(r), s8(g), s8(b), s8(a)}); break;
        case 4: case 5: f.source.push_back(s8(r)); break;
        case 6: le16(r); le16(g); le16(b); break;
        case 7: le16(0x7777); le16(r); le16(g); le16(b); break;
        case 8: le16(a); le16(r); le16(g); le16(b); break;
        case 9: le16(r); le16(g); le16(b); le16(a); break;
        default: le16(r); break;  // 10, 11
      }
      std::vector<uint16_t> expected;
      auto depth = [&](uint16_t v) { return deep ? v : static_cast<uint16_t>(v >> 8); };
      if (e.channels == 1) {
        const uint16_t v = depth(r);
        // The inversion happens after the reduction to the file's depth. The first sample is 2000:
        // kind 5 reduces it to 7 and expects 248, while kind 11 expects 65535 - 2000 = 63535.
        expected = {kind == 5 ? static_cast<uint16_t>(255 - v) : kind == 11 ? static_cast<uint16_t>(65535 - v) : v};
      } else {
        expected = {depth(r), depth(g), depth(b)};
        if (e.channels == 4) expected.push_back(depth(a));
      }
      f.pixels.push_back(expected);
    }
  }
  return f;
}

// Any value other than the TIFF and JPEG formats gets "png".
const char* extensionOf(int32_t format) {
  return format == kImageFormatTIFF ? "tif" : format == kImageFormatJPEG ? "jpg" : "png";
}

class ImageFiles : public testing::TestWithParam<std::tuple<uint32_t, int32_t>> {};

// Every kind in every format: the file decodes back to the pixels the kind
// defines. JPEG drops alpha, keeps the high byte of 16-bit samples and is
// compared with a tolerance; PNG and TIFF must match exactly.
TEST_P(ImageFiles, DecodeBackToTheDefinedPixels) {
  const auto [kind, format] = GetParam();
  TempDir dir;
  constexpr uint32_t kWidth = 37;
  constexpr uint32_t kHeight = 23;
  const std::string path = dir.file(std::string("image.") + extensionOf(format));
  std::unique_ptr<ImageObj> image;
  ASSERT_EQ(InitializeImageObj(path, kWidth, kHeight, kind, format, &image), 0);
  const Fixture f = makeFixture(kind, kWidth, kHeight);
  // Written in two blocks to cover block placement as well.
  const std::size_t split = f.source.size() / kHeight * 10;
  ASSERT_EQ(OutputImageData(image.get(), 0, 0, kWidth, 10, f.source.data()), 0);
  ASSERT_EQ(OutputImageData(image.get(), 0, 10, kWidth, kHeight - 10, f.source.data() + split), 0);
  // The mask belongs to the whole process and could change the mode checked below, so it is pinned
  // for the write and then put back.
  const mode_t oldMask = ::umask(022);
  EXPECT_EQ(TerminateImageObj(std::move(image)), 0);
  ::umask(oldMask);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 strips the file type but keeps the set-id and sticky bits, so an unexpected one of those
  // fails the test too.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  DecodedImage decoded;
  ASSERT_EQ(readImageFile(path, &decoded), 0);
  const KindExpectation e = expectationFor(kind);
  const bool jpeg = format == kImageFormatJPEG;
  ASSERT_EQ(decoded.width, kWidth);
  ASSERT_EQ(decoded.height, kHeight);
  // The comparison loop runs over the decoded channels and indexes the expected samples with them,
  // so the counts must agree before it starts.
  ASSERT_EQ(decoded.channels, jpeg ? std::min(e.channels, 3u) : e.channels);
  ASSERT_EQ(decoded.bitsPerSample, jpeg ? 8u : e.bits);
  int worst = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const std::vector<uint16_t>& expected = f.pixels[y * kWidth + x];
      for (uint32_t c = 0; c < decoded.channels; ++c) {
        int want = expected[c];
        // JPEG files are checked at 8 bits, so a 16-bit expectation such as 63535 is cut down to
        // its high byte, 248.
        if (jpeg && e.bits == 16) want >>= 8;
        const int got = decoded.at(x, y, c);
        if (!jpeg) {
          ASSERT_EQ(got, want) << "pixel " << x << "," << y << " channel " << c;
        }
        // Only the largest deviation is kept, which gives one verdict per file instead of a
        // failure for each pixel.
        worst = std::max(worst, std::abs(got - want));
      }
    }
  }
  if (jpeg) {
    EXPECT_LE(worst, 6) << "JPEG at its best quality";
  }
}

// Builds names such as kind5_jpg. Test names must be unique and made of letters, digits and
// underscores, which is why the kind and the extension are both in it.
std::string imageFilesName(const testing::TestParamInfo<std::tuple<uint32_t, int32_t>>& info) {
  return "kind" + std::to_string(std::get<0>(info.param)) + "_" + extensionOf(std::get<1>(info.param));
}

// The upper end of Range is excluded, so kinds 0 to 12 run in three formats: 39 tests.
INSTANTIATE_TEST_SUITE_P(AllKindsAllFormats, ImageFiles,
                         testing::Combine(testing::Range<uint32_t>(0, 13),
                                          testing::Values(kImageFormatTIFF, kImageFormatJPEG, kImageFormatPNG)),
                         imageFilesName);

TEST(ImageFileWrite, UnknownFormatOrKindWritesNothingButReleases) {
  TempDir dir;
  std::unique_ptr<ImageObj> image;
  // Format 3 is accepted at creation and refused only when the file is to be written, so a
  // successful InitializeImageObj says nothing about the format.
  ASSERT_EQ(InitializeImageObj(dir.file("a.img"), 4, 4, 4, 3, &image), 0);
  EXPECT_EQ(TerminateImageObj(std::move(image)), -1);
  ASSERT_EQ(InitializeImageObj(dir.file("b.png"), 4, 4, 4, kImageFormatPNG, &image), 0);
  image->kind = 13;
  EXPECT_EQ(TerminateImageObj(std::move(image)), -1);
  // Both refusals must come before a file is created; even an empty a.img or b.png would fail
  // here.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(TerminateImageObj(nullptr), -1);
}

TEST(ImageFileWrite, AnExistingFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.file("page.png");
  std::ofstream(path) << std::string(100000, 'x');
  // No block is written, so the file holds the initial pixels: four samples of 255 for this 2 by 2
  // image.
  auto image = makeImage(2, 2, kImageKindGray8, kImageFormatPNG, path);
  EXPECT_EQ(TerminateImageObj(std::move(image)), 0);
  DecodedImage decoded;
  ASSERT_EQ(readImageFile(path, &decoded), 0);
  EXPECT_EQ(decoded.samples, (std::vector<uint16_t>{255, 255, 255, 255}));
}

TEST(ImageFileWrite, APlantedLinkIsNotFollowed) {
  for (int32_t format : {kImageFormatTIFF, kImageFormatJPEG, kImageFormatPNG}) {
    SCOPED_TRACE(extensionOf(format));
    TempDir dir;
    const std::string target = dir.file("victim");
    const std::string link = dir.file(std::string("page.") + extensionOf(format));
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the image is written.
    std::ofstream(target) << "keep me";
    ::chmod(target.c_str(), 0600);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto image = makeImage(4, 4, kImageKindBitmap, format, link);
    EXPECT_EQ(TerminateImageObj(std::move(image)), -1);
    EXPECT_EQ(readText(target), "keep me");
    // The link must survive as well: deleting it and creating a regular file in its place would
    // not pass.
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Finished images get mode 0640, so a mode change that went through the link would show up as
    // something other than 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the target's bits are left alone";
  }
}

TEST(ImageFileWrite, APlantedFifoIsNotWrittenInto) {
  TempDir dir;
  const std::string path = dir.file("page.png");
  // No process reads from this pipe. An ordinary open for writing would wait for a reader and hang
  // the test run.
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  auto image = makeImage(600, 600, kImageKindGray8, kImageFormatPNG, path);
  EXPECT_EQ(TerminateImageObj(std::move(image)), -1);  // and returns instead of blocking
}

TEST(ImageFileWrite, AMissingDirectoryFails) {
  TempDir dir;
  // Nothing creates the "absent" directory, and the writer is expected to report failure instead
  // of making it.
  auto image = makeImage(4, 4, kImageKindGray8, kImageFormatPNG, dir.file("absent/page.png"));
  EXPECT_EQ(TerminateImageObj(std::move(image)), -1);
}

// --- The print path's page images ----------------------------------------

class PageImages : public testing::Test {
 protected:
  // Points the page image directory at this test's scratch directory and clears the state another
  // test may have left. The job number 12 is the "J12" in the file names built below.
  void SetUp() override {
    resetDebugModeForTesting(dir_.path());
    gZPData = std::make_unique<PageImageInfo>();
    gZPData->jobNumber = 12;
    gTIFF_OUTPUT = false;
    gTiffObj_inData.reset();
    gTiffObj_outData.reset();
  }
  // The globals outlive the fixture, so images a failed test left open are released here before
  // the next test starts.
  void TearDown() override {
    gZPData.reset();
    gTIFF_OUTPUT = false;
    gTiffObj_inData.reset();
    gTiffObj_outData.reset();
  }

  // The fields not set here are zero. With one 8-bit black sample per pixel, the bytes per line
  // equal the width.
  static cups_page_header2_t header(uint32_t width, uint32_t height) {
    cups_page_header2_t h{};
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBytesPerLine = width;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsColorSpace = CUPS_CSPACE_K;
    return h;
  }

  // Drives one page as the band encoder does: each gray line, then its dots.
  void printPage(uint32_t page, uint32_t width, uint32_t height,
                 const std::function<uint8_t(uint32_t, uint32_t)>& gray,
                 const std::function<bool(uint32_t, uint32_t)>& dot, uint32_t sentLines) {
    const cups_page_header2_t h = header(width, height);
    startPageImages(page, h);
    std::vector<uint8_t> line(width);
    std::vector<uint8_t> bits((width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
      const ImagePoint start{static_cast<int32_t>(y), 0};
      const ImagePoint end{static_cast<int32_t>(y + 1), static_cast<int32_t>(h.cupsBytesPerLine)};
      for (uint32_t x = 0; x < width; ++x) line[x] = gray(x, y);
      EXPECT_EQ(dataWriteTIFF(start, end, line.data(), nullptr), 0);
      // Lines past the limit still deliver their gray input but never their dots, which lets the
      // two images of a page differ in content.
      if (y >= sentLines) continue;
      // The buffer is reused and dots are only ever added with OR, so without this the dots of the
      // previous line would show again.
      std::fill(bits.begin(), bits.end(), 0);
      for (uint32_t x = 0; x < width; ++x) {
        if (dot(x, y)) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      EXPECT_EQ(dataWriteTIFF(start, end, nullptr, bits.data()), 0);
    }
    endPageImages();
  }

  std::string inputName(uint32_t page) const {
    return dir_.file("TIFF/inputData_J12_P" + std::to_string(page) + ".png");
  }
  // The output name contains the process id and the input name does not. The test can predict it
  // because the images are written in the same process.
  std::string outputName(uint32_t page) const {
    return dir_.file("TIFF/outputData_J12_" + std::to_string(::getpid()) + "_P" + std::to_string(page) + ".png");
  }

  TempDir dir_;
};

TEST_F(PageImages, NoDirectoryMeansNoImageAndNoMemory) {
  EXPECT_FALSE(pageImageDirectoryExists());
  // The directory was not created, so this turns page images off, and every call below must then
  // succeed without doing anything.
  gTIFF_OUTPUT = pageImageDirectoryExists();
  startPageImages(1, header(64, 64));
  EXPECT_FALSE(gTiffObj_inData);
  EXPECT_FALSE(gTiffObj_outData);
  EXPECT_EQ(gZPData->pageNumber, 0u) << "nothing is recorded while page images are off";
  const uint8_t line[64] = {};
  EXPECT_EQ(dataWriteTIFF({0, 0}, {1, 64}, line, line), 0);
  endPageImages();
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(PageImages, EachPageGetsItsInvertedInputAndItsDots) {
  ASSERT_TRUE(fs::create_directory(dir_.file("TIFF")));
  EXPECT_EQ(pageImageDirectory(), dir_.file("TIFF"));
  gTIFF_OUTPUT = pageImageDirectoryExists();
  ASSERT_TRUE(gTIFF_OUTPUT);

  // The cast wraps at 256: x 19, y 5 gives 171 + 155 = 326, which becomes 70.
  auto gray = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 9 + y * 31); };
  auto dot = [](uint32_t x, uint32_t y) { return (x + y) % 3 == 0; };
  // Page 1 sends every line; page 2 is larger and its last 2 lines are held
  // back by the line limit.
  printPage(1, 20, 6, gray, dot, 6);
  EXPECT_EQ(gZPData->pageNumber, 1u);
  EXPECT_EQ(gZPData->pageWidth, 20u);
  EXPECT_EQ(gZPData->pageHeight, 6u);
  EXPECT_EQ(gZPData->blockStart.line, 5);
  EXPECT_EQ(gZPData->blockEnd.line, 6);
  EXPECT_EQ(gZPData->blockEnd.column, 20);
  EXPECT_FALSE(gTiffObj_inData);
  EXPECT_FALSE(gTiffObj_outData);
  // 33 pixels need 5 bytes of dots with only one bit used in the last, and the new size would
  // expose anything still sized for page 1.
  printPage(2, 33, 9, gray, dot, 7);

  struct Page {
    uint32_t number, width, height, sent;
  };
  for (const Page& p : {Page{1, 20, 6, 6}, Page{2, 33, 9, 7}}) {
    SCOPED_TRACE(testing::Message() << "page " << p.number);
    DecodedImage in;
    DecodedImage out;
    ASSERT_EQ(readImageFile(inputName(p.number), &in), 0);
    ASSERT_EQ(readImageFile(outputName(p.number), &out), 0);
    ASSERT_EQ(in.width, p.width);
    ASSERT_EQ(in.height, p.height);
    ASSERT_EQ(out.width, p.width);
    ASSERT_EQ(out.height, p.height);
    EXPECT_EQ(in.channels, 1u);
    EXPECT_EQ(out.channels, 1u);
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        // The raster's black samples count ink, with 0 as bare paper, so the input image holds 255
        // minus the sample to look like the page.
        ASSERT_EQ(in.at(x, y), 255 - gray(x, y)) << x << "," << y;
        const bool black = y < p.sent && dot(x, y);
        ASSERT_EQ(out.at(x, y), black ? 0 : 255) << x << "," << y;
      }
    }
  }
}

TEST_F(PageImages, APageWhoseImageCannotBeCreatedStillGetsTheOther) {
  ASSERT_TRUE(fs::create_directory(dir_.file("TIFF")));
  // The flag is set directly, since the directory was created just above.
  gTIFF_OUTPUT = true;
  // A link planted at the output image's name: that image is not written
  // through it, the input image still is.
  const std::string victim = dir_.file("victim");
  std::ofstream(victim) << "keep me";
  // The link must be in place before the page ends, because that is when the image files are
  // written.
  ASSERT_EQ(::symlink(victim.c_str(), outputName(1).c_str()), 0);
  printPage(1, 8, 2, [](uint32_t, uint32_t) { return uint8_t{0}; }, [](uint32_t, uint32_t) { return true; }, 2);
  EXPECT_EQ(readText(victim), "keep me");
  DecodedImage in;
  EXPECT_EQ(readImageFile(inputName(1), &in), 0);

  // A page of height 0 cannot get images: nothing to write, nothing breaks.
  startPageImages(2, header(8, 0));
  EXPECT_FALSE(gTiffObj_inData);
  EXPECT_FALSE(gTiffObj_outData);
  const uint8_t line[8] = {};
  EXPECT_EQ(dataWriteTIFF({0, 0}, {1, 8}, line, line), 0);
  endPageImages();
  EXPECT_FALSE(fs::exists(inputName(2)));
}

TEST_F(PageImages, APageWhoseEndFailedLeavesNoImageBehind) {
  ASSERT_TRUE(fs::create_directory(dir_.file("TIFF")));
  gTIFF_OUTPUT = true;
  startPageImages(1, header(8, 2));
  ASSERT_TRUE(gTiffObj_inData);
  // Starting a page discards images that are still open without writing them, so an unfinished
  // page leaves no partial file.
  startPageImages(2, header(8, 2));  // page 1's end never ran
  endPageImages();
  EXPECT_FALSE(fs::exists(inputName(1)));
  EXPECT_TRUE(fs::exists(inputName(2)));
  EXPECT_TRUE(fs::exists(outputName(2)));
}

TEST_F(PageImages, DegenerateBlocksWriteNothing) {
  ASSERT_TRUE(fs::create_directory(dir_.file("TIFF")));
  gTIFF_OUTPUT = true;
  startPageImages(1, header(8, 2));
  const uint8_t line[8] = {};
  EXPECT_EQ(dataWriteTIFF({0, 0}, {1, 8}, nullptr, nullptr), 0);
  EXPECT_EQ(dataWriteTIFF({1, 4}, {1, 8}, line, line), 0) << "no lines";
  // The line count would be -1 here, which turns into a huge number if it reaches the unsigned
  // sizes of OutputImageData. The negative corner below carries the same risk.
  EXPECT_EQ(dataWriteTIFF({1, 4}, {0, 2}, line, line), 0) << "end before start";
  EXPECT_EQ(dataWriteTIFF({-1, 0}, {1, 8}, line, line), 0) << "negative corner";
  // The input image is inverted gray, so its 8 * 2 bytes start at 0. The zero lines passed above
  // would have been stored as 255, which makes an accepted block visible.
  const std::vector<uint8_t> untouched(16, 0x00);
  EXPECT_EQ(storedBytes(*gTiffObj_inData), untouched);
  EXPECT_EQ(storedBytes(*gTiffObj_outData), std::vector<uint8_t>(16, 0xFF));
  endPageImages();
}

}  // namespace
}  // namespace vk208
