// The preview: rendering hand-built printer streams into pages (where every
// dot lands, how tall and wide a page is, what is warned about), and the
// vk208-preview tool's listing, PNG pages, malformed-stream reports and exit
// status.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "command/protocol.h"
#include "command/stream_decoder.h"
#include "command/stream_render.h"
#include "support/cups_chain.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

using namespace protocol;

// A printer stream written command by command.
struct Stream {
  // Left open to the tests, which pop a byte or append raw ones to get streams the builder methods
  // would not write.
  std::vector<uint8_t> bytes;

  // Nothing checks the letter or the parameter count, so a test can also send an unknown command.
  // Returning the stream itself lets calls be chained in the order the bytes go out.
  Stream& tilde(uint8_t letter, std::initializer_list<uint8_t> parameters) {
    bytes.insert(bytes.end(), {kEsc, kTilde, letter});
    bytes.insert(bytes.end(), parameters);
    return *this;
  }
  // The order and sizes here fix the offsets other tests expect: 700 NULs, 2 bytes of initialize,
  // then commands of 5, 5, 4, 4, 5 and 5 bytes, so whatever follows starts at byte 730.
  // lengthLetter picks a cut sheet (kMediaLength) or a roll (kRollLength).
  Stream& setup(uint32_t widthBytes, uint8_t lengthLetter, uint32_t length) {
    bytes.insert(bytes.end(), kNullRunLength, 0x00);
    bytes.insert(bytes.end(), {kEsc, kInitialize});
    tilde(kTwoPly, {0, 0}).tilde(kDensity, {125, 0}).tilde(kFormFeedMode, {1}).tilde(kPerforated, {0});
    // Two-byte values go low byte first: 308 is 0x0134 and is sent as 34 01.
    tilde(kMediaWidth, {lowByte(widthBytes), highByte(widthBytes)});
    return tilde(lengthLetter, {lowByte(length), highByte(length)});
  }
  // 308 bytes of 8 dots give the 2464-dot width that the page expectations use.
  Stream& letter() { return setup(308, kMediaLength, 3200); }
  // The count is a single byte, so a longer feed takes several commands: 300 lines are
  // lf(255).lf(45).
  Stream& lf(uint8_t n) { return tilde(kLineFeed, {n}); }
  // Counted in dots, unlike the media width, which is in bytes. The margin is absolute: a later
  // call replaces it and does not add to it.
  Stream& margin(uint32_t dots) { return tilde(kLeftMargin, {lowByte(dots), highByte(dots)}); }
  Stream& raster(const std::vector<uint8_t>& data) {
    // The length announced is that of the data appended next, which keeps the command well formed
    // until a test cuts bytes off the end. It has 16 bits, so data must stay within 65535 bytes.
    tilde(kRaster, {lowByte(static_cast<uint32_t>(data.size())), highByte(static_cast<uint32_t>(data.size()))});
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  Stream& pageFeed() { return tilde(kPageFeed, {}); }
  std::size_t size() const { return bytes.size(); }
};

// The decoder's error is not looked at here, so this suits well-formed streams; malformed ones go
// through the tool's tests below.
RenderedStream render(const Stream& s) { return renderStream(decodeStream(s.bytes)); }

// The set dots of a page, as (x, y) pairs in row order.
std::vector<std::pair<uint32_t, uint32_t>> dotsOf(const RenderedPage& page) {
  std::vector<std::pair<uint32_t, uint32_t>> dots;
  // Rows outside, columns inside: the pairs come out sorted by row and then by dot, so a plain
  // vector comparison with the expected list works.
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      if (page.dot(x, y)) dots.emplace_back(x, y);
    }
  }
  return dots;
}

using Dots = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(StreamRender, PlacesDotsFromTheMarginOnRowsAdvancedByLineFeeds) {
  // The band encoder's worked example: two bytes on line 0 sent as one padded
  // segment, the same bytes on line 1 as two segments split by a margin move,
  // then 300 blank lines and a byte 2 bytes past the current margin.
  std::vector<uint8_t> padded(21, 0x00);
  // The high bit is the leftmost dot. From margin 80, byte 0 holding 0x80 sets dot 80, and byte 20
  // starts at 80 + 160 = 240, where 0x01 sets dot 247.
  padded.front() = 0x80;
  padded.back() = 0x01;
  Stream s;
  s.letter().margin(80).raster(padded);
  s.lf(1).raster({0x80}).margin(240).raster({0x01});
  // The margin is still 240 from the line above, so the third byte starts at 240 + 16 = 256 and
  // 0xC0 sets dots 256 and 257. The row is 1 + 255 + 45 = 301.
  s.lf(255).lf(45).raster({0x00, 0x00, 0xC0});
  s.pageFeed();
  const RenderedStream r = render(s);
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.pages.size(), 1u);
  const RenderedPage& page = r.pages[0];
  EXPECT_EQ(page.width, 2464u);
  EXPECT_EQ(page.height, 3200u);
  EXPECT_EQ(page.rasterCommands, 4u);
  EXPECT_EQ(page.fedLines, 301u);
  EXPECT_EQ(page.dots, 6u);
  EXPECT_EQ(dotsOf(page), (Dots{{80, 0}, {247, 0}, {80, 1}, {247, 1}, {256, 301}, {257, 301}}));
}

TEST(StreamRender, EveryPageStartsAtTheTopWithTheMarginAtZero) {
  Stream s;
  // The first page ends on row 10 with its margin at 800; if either survived the page feed, the
  // second page's dot would not land at (0, 0).
  s.letter().lf(10).margin(800).raster({0xFF}).pageFeed();
  s.raster({0x80}).pageFeed();
  const RenderedStream r = render(s);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(dotsOf(r.pages[1]), (Dots{{0, 0}}));
  EXPECT_EQ(r.pages[1].number, 2u);
  // A page's offset is that of its first command: back over the 3-byte page feed and the 6-byte
  // raster command (5 bytes of header, 1 of data).
  EXPECT_EQ(r.pages[1].offset, s.size() - 3 - 6);
}

TEST(StreamRender, PageSizeFollowsTheSetupCommands) {
  struct Case {
    const char* name;
    Stream stream;
    uint32_t width;
    uint32_t height;
  };
  // The chained calls return a reference to a temporary Stream. Each case copies it before the
  // statement ends, so nothing dangles.
  std::vector<Case> cases;
  // A cut sheet is as long as its media length, whatever is printed on it.
  cases.push_back({"A4 sheet", Stream().setup(300, kMediaLength, 3300).raster({0x01}).pageFeed(), 2400, 3300});
  // A finite roll length is the page length too.
  cases.push_back({"retract roll", Stream().setup(308, kRollLength, 1000).raster({0x01}).pageFeed(), 2464, 1000});
  // An endless roll ends at the last printed row, or at the paper fed.
  cases.push_back(
      {"endless, printed", Stream().setup(308, kRollLength, 0xFFFF).lf(99).raster({0x01}).lf(5).pageFeed(), 2464, 104});
  // With no dots at all the height comes from the feeds alone, 255 + 45 = 300. In the case before,
  // the last dot is on row 99 but 99 + 5 lines were fed, so the larger figure, 104, wins.
  cases.push_back({"endless, fed only", Stream().setup(308, kRollLength, 0xFFFF).lf(255).lf(45).pageFeed(), 2464, 300});
  for (const Case& c : cases) {
    const RenderedStream r = render(c.stream);
    ASSERT_EQ(r.pages.size(), 1u) << c.name;
    EXPECT_EQ(r.pages[0].width, c.width) << c.name;
    EXPECT_EQ(r.pages[0].height, c.height) << c.name;
    // The message is evaluated when the check fails, which means there is at least one warning and
    // front() is valid.
    EXPECT_TRUE(r.warnings.empty()) << c.name << ": " << r.warnings.front().message;
  }
}

TEST(StreamRender, TheFinalPaperFeedIsABlankPage) {
  Stream s;
  // The second page has feeds but no raster data, and it still counts as a page of its own. The
  // setup is sent once and holds for both pages.
  s.setup(308, kRollLength, 0xFFFF).raster({0xFF}).pageFeed().lf(255).lf(45).pageFeed();
  const RenderedStream r = render(s);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].dots, 8u);
  EXPECT_EQ(r.pages[1].rasterCommands, 0u);
  EXPECT_EQ(r.pages[1].fedLines, 300u);
  EXPECT_EQ(r.pages[1].dots, 0u);
  ASSERT_TRUE(r.setup.rollLength);
  // The endless marker is reported as the raw value sent, not turned into a missing length.
  EXPECT_EQ(*r.setup.rollLength, 0xFFFFu);
}

TEST(StreamRender, DotsBeyondTheMediaWidthAreLeftOutAndWarned) {
  // 308 bytes make 2464 dots: of the two bytes from dot 2456, the second
  // lies wholly outside; a row below carries one more stray dot.
  Stream s;
  s.letter();
  const std::size_t firstOutside = s.size();
  // 0x81 sets dots 2456 and 2463, the last one inside; 0xF0 sets 2464 to 2467, all outside. On row
  // 7 the third byte starts at 2472, so its 0x01 is dot 2479. That makes 4 + 1 = 5 stray dots in 2
  // rows.
  s.margin(2456).raster({0x81, 0xF0});
  s.lf(7).raster({0x00, 0x00, 0x01}).pageFeed();
  const RenderedStream r = render(s);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(dotsOf(r.pages[0]), (Dots{{2456, 0}, {2463, 0}}));
  ASSERT_EQ(r.warnings.size(), 1u);
  // Both rows share one warning, placed at the first raster command that strays, so the margin
  // command before it has to be skipped.
  EXPECT_EQ(r.warnings[0].offset, firstOutside + kLeftMarginLength);
  EXPECT_EQ(r.warnings[0].message,
            "page 1: 5 dots in 2 rows fall beyond the media width of 2464 dots, the first at row 0, dot 2464");
}

TEST(StreamRender, DotsBelowTheSheetAreLeftOutAndWarned) {
  Stream s;
  // A sheet of 10 lines has rows 0 to 9, so this dot sits on the last valid row and the next line
  // feed leaves the sheet.
  s.setup(308, kMediaLength, 10).lf(9).raster({0x80});
  const std::size_t below = s.size();
  s.lf(1).raster({0xFF}).pageFeed();
  const RenderedStream r = render(s);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].height, 10u);
  EXPECT_EQ(dotsOf(r.pages[0]), (Dots{{0, 9}}));
  ASSERT_EQ(r.warnings.size(), 1u);
  // The warning points at the raster command, not at the line feed that moved past the end.
  EXPECT_EQ(r.warnings[0].offset, below + kLineFeedLength);
  EXPECT_EQ(r.warnings[0].message, "page 1: 8 dots in 1 rows fall below the media length of 10 dot lines, the first at row 10");
}

TEST(StreamRender, WarnsAboutStreamsNoPrinterTakesAsSent) {
  struct Case {
    const char* name;
    Stream stream;
    std::string warning;
  };
  std::vector<Case> cases;
  cases.push_back({"no media width", Stream().raster({0x00, 0x01}).pageFeed(),
                   "page 1: raster data before any media width command; the page is drawn as wide as its dots"});
  cases.push_back({"no page feed", Stream().letter().raster({0x01}), "page 1: the stream ends without a page feed"});
  std::vector<uint8_t> oversized(1025, 0x00);
  // The one set dot lies at the left edge. The 1025 bytes reach far past 2464 dots, but the rest
  // are blank, so no width warning joins the one about the size.
  oversized[0] = 0x80;
  cases.push_back({"oversized raster", Stream().letter().raster(oversized).pageFeed(),
                   "raster command carries 1025 bytes, more than the printer's 1024-byte line buffer"});
  for (const Case& c : cases) {
    const RenderedStream r = render(c.stream);
    // Exactly one warning is required, so each stream must have a single thing wrong with it; this
    // also guards the index below.
    ASSERT_EQ(r.warnings.size(), 1u) << c.name;
    EXPECT_EQ(r.warnings[0].message, c.warning) << c.name;
  }
  // Without a media width the page is as wide as its dots.
  EXPECT_EQ(render(cases[0].stream).pages[0].width, 16u);
}

TEST(StreamRender, AbsurdFeedsCannotExhaustMemory) {
  Stream s;
  s.setup(0xFFFF, kRollLength, 0xFFFF);
  // 20000 feeds of 255 lines make 5,100,000 rows. At 65535 bytes a row, an endless page without a
  // limit would need about 334 GB.
  for (int i = 0; i < 20000; ++i) s.lf(255);
  // A dot after all the feeds puts printed data far below the limit, so the renderer has to cut
  // the page rather than just end it early.
  s.raster({0x80}).pageFeed();
  const RenderedStream r = render(s);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_LE(r.pages[0].bits.size(), kMaxRenderedBytes);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].message.find("cut off after"), std::string::npos) << r.warnings[0].message;
}

// --- the tool ---------------------------------------------------------------

struct ToolRun {
  // The tests below expect 0 for a stream that decodes, even with warnings, 1 for bad arguments or
  // a file that cannot be opened, and 2 for a malformed stream.
  int status;
  std::string out;
  std::string err;
};

// The stream is written as stream.prn in dir, and tests rebuild that path for the messages they
// expect. Options go before the file name.
ToolRun preview(const test::TempDir& dir, const Stream& s, std::vector<std::string> options = {}) {
  const std::string prn = dir.file("stream.prn");
  test::writeFile(prn, s.bytes);
  std::vector<std::string> argv = {test::cups::previewPath()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(prn);
  const test::cups::ProgramRun run = test::cups::runProgram(dir.path(), argv, 60);
  return {run.status, run.out, run.err};
}

TEST(PreviewTool, ListsEveryCommandWithItsOffsetThenThePages) {
  test::TempDir dir;
  Stream s;
  // The offsets follow from the sizes: margin at 730, raster at 735 with 5 + 5 bytes, line feed at
  // 745 with 4, page feed at 749 with 3, for a total of 752.
  s.letter().margin(80).raster({0x80, 0x00, 0x00, 0x00, 0x01}).lf(2).pageFeed();
  const ToolRun run = preview(dir, s);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string path = dir.file("stream.prn");
  // The whole output is compared, so any change to the listing or summary format shows here. The
  // run of 700 NULs counts as one command among the 12, and equal raster bytes are folded into a
  // repeat count.
  EXPECT_EQ(run.out,
            "         0  NUL 700\n"
            "       700  INIT\n"
            "       702  TWOPLY 0\n"
            "       707  DENSITY 125\n"
            "       712  FORMFEED 1\n"
            "       716  PERFORATED 0\n"
            "       720  WIDTH 308\n"
            "       725  LENGTH 3200\n"
            "       730  MARGIN 80\n"
            "       735  RASTER 5: 80 00\u00D73 01\n"
            "       745  LF 2\n"
            "       749  PAGEFEED\n" +
                path + ": 752 bytes, 12 commands, 1 pages\n" +
                "setup: two-ply off, density 125 (level 5.0), form feed Fixed, perforation off, media width 308 bytes "
                "(2464 dots), sheet length 3200 dot lines, end\n"
                "page 1 at byte 730: 2464 x 3200 dots (8.21 x 10.67 in), 1 raster commands, 2 dots printed\n");
}

TEST(PreviewTool, ReportsAMalformedStreamWithItsOffset) {
  struct Case {
    const char* name;
    Stream stream;
    std::size_t offset;
    std::string message;
  };
  std::vector<Case> cases;
  Stream unknown;
  unknown.letter().lf(1);
  // Each offset is taken just before the faulty command is appended, because the report names
  // where that command starts, not where bytes run out.
  const std::size_t unknownAt = unknown.size();
  unknown.tilde(0x51, {0x00}).pageFeed();
  cases.push_back({"unknown command", unknown, unknownAt, "unknown command ESC ~ 0x51"});
  Stream truncatedData;
  truncatedData.letter();
  const std::size_t rasterAt = truncatedData.size();
  truncatedData.raster({0x01, 0x02, 0x03});
  // The header still announces 3 bytes while 2 remain.
  truncatedData.bytes.pop_back();
  cases.push_back({"truncated raster data", truncatedData, rasterAt,
                   "truncated RASTER data: 3 bytes announced, 2 present"});
  Stream truncatedParameters;
  truncatedParameters.letter();
  const std::size_t marginAt = truncatedParameters.size();
  // Written as raw bytes because margin() would supply both parameter bytes; here the high one is
  // absent.
  truncatedParameters.bytes.insert(truncatedParameters.bytes.end(), {kEsc, kTilde, kLeftMargin, 0x10});
  cases.push_back({"truncated parameters", truncatedParameters, marginAt, "truncated MARGIN command"});
  Stream stray;
  stray.letter();
  const std::size_t strayAt = stray.size();
  stray.bytes.push_back('A');
  cases.push_back({"stray byte", stray, strayAt, "unexpected byte 0x41"});

  for (const Case& c : cases) {
    test::TempDir dir;
    const ToolRun run = preview(dir, c.stream, {"-q"});
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_EQ(run.err, "vk208-preview: " + dir.file("stream.prn") + ": malformed stream at byte offset " + std::to_string(c.offset) + ": " +
                           c.message + "\n")
        << c.name;
  }
}

TEST(PreviewTool, WarnsWithTheOffsetAndStillSucceeds) {
  test::TempDir dir;
  Stream s;
  // Dots are numbered from 0, so 2464 is the first one past the right edge. The margin command
  // fills bytes 730 to 734, which puts the raster command at 735.
  s.letter().margin(2464).raster({0x80}).pageFeed();
  const ToolRun run = preview(dir, s, {"-q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "vk208-preview: " + dir.file("stream.prn") +
                         ": warning at byte offset 735: page 1: 1 dots in 1 rows fall beyond the media width of 2464 "
                         "dots, the first at row 0, dot 2464\n");
}

TEST(PreviewTool, WritesEachPageAsA1BitPngAt300Dpi) {
  test::TempDir dir;
  Stream s;
  // A tiny page, 2 bytes (16 dots) wide and 4 rows long, can be compared as text. From margin 8,
  // 0x81 sets dots 8 and 15 on row 0, and 0xFF sets dots 8 to 15 on row 3.
  s.setup(2, kRollLength, 4).margin(8).raster({0x81}).lf(3).raster({0xFF}).pageFeed();
  s.raster({0x80}).pageFeed();
  const ToolRun run = preview(dir, s, {"-q", "-o", dir.file("page")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("-> " + dir.file("page") + "-2.png"), std::string::npos) << run.out;

  const std::vector<uint8_t> png = test::readFile(dir.file("page-1.png"));
  // The PNG signature and the IHDR chunk take 8 + 25 = 33 bytes. Within them, byte 24 is the bit
  // depth and byte 25 the colour type, so the file must be longer before they are read.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 1) << "bit depth";
  EXPECT_EQ(png[25], PNG_COLOR_TYPE_GRAY);
  const std::string text(png.begin(), png.end());
  const std::size_t phys = text.find("pHYs");
  ASSERT_NE(phys, std::string::npos);
  // The 9 data bytes after the chunk name are two big-endian densities and a unit, 1 for metres.
  // 300 / 0.0254 rounds to 11811, or 0x2E23.
  const std::vector<uint8_t> dpi300 = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};  // 11811 dots per metre
  EXPECT_EQ(std::vector<uint8_t>(png.begin() + static_cast<std::ptrdiff_t>(phys) + 4,
                                 png.begin() + static_cast<std::ptrdiff_t>(phys) + 13),
            dpi300);

  png_image image{};
  // libpng's simplified API needs the version set and the rest zeroed before reading starts.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, dir.file("page-1.png").c_str()), 0);
  // Must be set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format; gray takes
  // one byte a pixel.
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr), 0);
  ASSERT_EQ(image.width, 16u);
  ASSERT_EQ(image.height, 4u);
  std::string picture;
  for (uint32_t y = 0; y < 4; ++y) {
    // Rows are packed without padding, so y * 16 + x finds the pixel. The size checks above keep
    // it in range. Black, 0, is a printed dot.
    for (uint32_t x = 0; x < 16; ++x) picture += gray[y * 16 + x] == 0 ? '#' : '.';
    picture += '\n';
  }
  EXPECT_EQ(picture,
            "........#......#\n"
            "................\n"
            "................\n"
            "........########\n");
}

TEST(PreviewTool, RefusesBadArgumentsAndMissingFiles) {
  test::TempDir dir;
  // Takes the arguments by value so that the program path can be put in front without touching the
  // caller's list.
  const auto run = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), test::cups::previewPath());
    return test::cups::runProgram(dir.path(), argv, 60);
  };
  EXPECT_EQ(run({}).status, 1);
  EXPECT_EQ(run({"-x", "file"}).status, 1);
  const test::cups::ProgramRun missing = run({dir.file("absent.prn")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace vk208
