// The raster capture in a private scratch directory: the copy the filter
// prints from, the page images rendered from it, and every way the capture
// can fail without changing what is printed (a full disk, planted links and
// FIFOs, job ids that try to name other directories).
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "debug/debug_mode.h"
#include "image/image_reader.h"
#include "image/page_image.h"
#include "support/run_filter.h"
#include "image/raster_capture.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Owns one descriptor and closes it at the end of the scope. A result of -1 can be wrapped
// directly, since negative values are never closed. Copying is deleted because two owners would
// close the same number twice, and the second close could hit a descriptor opened in between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads from the current offset, not from the start, and leaves the descriptor at the end, so
// offset checks have to come before it. A read error ends the loop just as end of file does. On a
// pipe it returns only once the write end is closed.
std::string readAll(int fd) {
  std::string data;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  return data;
}

// Opens the file by name, so no test descriptor's offset moves. A file that cannot be opened reads
// as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeking by zero from the current position reports the offset without moving it.
off_t offsetOf(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

// One page of a test raster: its header fields and a generator for the bytes
// of each line. linesWritten below height makes a page whose lines end early.
struct TestPage {
  cups_cspace_t space = CUPS_CSPACE_K;
  cups_order_t order = CUPS_ORDER_CHUNKED;
  uint32_t bitsPerColor = 8;
  uint32_t width = 8;
  uint32_t height = 4;
  // The first argument counts bytes within the line, not pixels; the two agree only for pages with
  // one 8-bit colour.
  std::function<uint8_t(std::size_t byte, uint32_t y)> value = [](std::size_t, uint32_t) { return uint8_t{0}; };
  // The largest uint32_t, so the minimum with height picks height and every line is written unless
  // a test lowers it.
  uint32_t linesWritten = ~0u;
};

// Black and white pages both take the default of one colour.
uint32_t colours(cups_cspace_t space) {
  switch (space) {
    case CUPS_CSPACE_RGB: return 3;
    case CUPS_CSPACE_RGBA: return 4;
    default: return 1;
  }
}

// Derives the dependent header fields from the page, so that a test sets only the property it is
// about and the line length still fits.
cups_page_header2_t headerOf(const TestPage& page) {
  cups_page_header2_t h{};
  h.cupsWidth = page.width;
  h.cupsHeight = page.height;
  h.cupsBitsPerColor = page.bitsPerColor;
  h.cupsColorSpace = page.space;
  h.cupsColorOrder = page.order;
  h.cupsNumColors = colours(page.space);
  // Chunked order keeps all colours of a pixel together, so a pixel spans all of them: 16 bits
  // times 3 colours is 48. Otherwise a pixel counts the bits of a single colour.
  h.cupsBitsPerPixel = page.order == CUPS_ORDER_CHUNKED ? page.bitsPerColor * h.cupsNumColors : page.bitsPerColor;
  // Rounds up to whole bytes: 20 pixels of 1 bit give (20 + 7) / 8 = 3 bytes, and 5 pixels of 48
  // bits give 30.
  h.cupsBytesPerLine = (page.width * h.cupsBitsPerPixel + 7) / 8;
  // A banded line holds one full run of pixels per colour, one after the other.
  if (page.order == CUPS_ORDER_BANDED) h.cupsBytesPerLine *= h.cupsNumColors;
  h.HWResolution[0] = 300;
  h.HWResolution[1] = 300;
  return h;
}

// A raster stream written by libcups itself.
std::string rasterBytes(const std::vector<TestPage>& pages, cups_mode_t mode = CUPS_RASTER_WRITE) {
  // mkstemp writes the generated name into this array, so it must be writable. The name is
  // unlinked at once and the file lives on only through the descriptor.
  char name[] = "/tmp/vk208-raster-XXXXXX";
  Fd fd(::mkstemp(name));
  ::unlink(name);
  cups_raster_t* raster = cupsRasterOpen(fd.get(), mode);
  EXPECT_NE(raster, nullptr);
  for (const TestPage& page : pages) {
    cups_page_header2_t h = headerOf(page);
    EXPECT_NE(cupsRasterWriteHeader2(raster, &h), 0u);
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    // The header has already announced the full height, so stopping at linesWritten leaves a
    // stream that promises more lines than it holds.
    for (uint32_t y = 0; y < std::min(page.height, page.linesWritten); ++y) {
      for (std::size_t i = 0; i < line.size(); ++i) line[i] = page.value(i, y);
      cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine);
    }
  }
  // Closing the raster stream does not close the descriptor, which is why it can still be rewound
  // and read back below.
  cupsRasterClose(raster);
  ::lseek(fd.get(), 0, SEEK_SET);
  return readAll(fd.get());
}

// Gives each test its own scratch directory with an empty DEBUG directory in it, job id 12 and
// tick 4242. Those two values make up the file names that captureName and pageName expect.
class RasterCapture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(dir_.file("DEBUG")));
    // The directory has to exist before the debug state is reset to look at this path, and the job
    // id is set after that.
    resetDebugModeForTesting(dir_.path());
    setJobId("12");
    gSysTime = 4242;
    // Writing past a file size limit raises SIGXFSZ, which kills the process by default. Ignored,
    // the write fails with an error instead, and the tests using FileSizeLimit depend on that.
    std::signal(SIGXFSZ, SIG_IGN);
  }
  // Initialises again without arguments while args_ and argv_, which the previous call was given,
  // still exist.
  void TearDown() override { initDebug(0, nullptr, nullptr); }

  // Rebuilds argv_ from scratch because its entries point into the strings of args_, which the
  // assignment may have moved. The closing null pointer is not counted in the argument count of 6.
  void setJobId(const std::string& id) {
    args_ = {"rastertovk208", id, "user", "title", "1", ""};
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // Keeps the tick across initDebug, so changing the job id changes only that part of the file
    // names.
    const uint64_t ticks = gSysTime;
    initDebug(static_cast<int>(args_.size()), argv_.data(), nullptr);
    gSysTime = ticks;
  }

  std::string debugFile(const std::string& name) const { return dir_.file("DEBUG/" + name); }
  // Spelled out for the values set in SetUp. A test that changes the job id or the tick has to
  // write out its own names.
  std::string captureName() const { return debugFile("rasDat_12_4242"); }
  std::string pageName(int page, const char* extension = "png") const {
    return debugFile("rasterData_12_4242_p" + std::to_string(page) + "." + extension);
  }

  // A named input file holding data, opened for reading at offset 0.
  int inputFile(const std::string& data) {
    // The counter gives each input a fresh name, so one test can open several. They lie beside
    // DEBUG, not inside it, and so do not show up in debugFiles.
    const std::string path = dir_.file("input" + std::to_string(inputs_++));
    // The temporary stream is destroyed at the end of this statement, which flushes the data
    // before the file is opened for reading.
    std::ofstream(path, std::ios::binary) << data;
    // The caller owns the descriptor; the tests wrap it in an Fd.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }

  std::vector<std::string> debugFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.file("DEBUG"))) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order. Sorted, "rasDat" comes before "rasterData" because
    // 'D' sorts before 't', and the expected lists rely on this.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int inputs_ = 0;
};

// A black page whose bytes depend on both column and line, so swapped or shifted pixels show up.
// Pixel (1, 1) is 3 + 7 = 10; at (99, 49) the sum 640 wraps to 128.
TestPage grayPage(uint32_t width, uint32_t height) {
  TestPage p;
  p.width = width;
  p.height = height;
  p.value = [](std::size_t x, uint32_t y) { return static_cast<uint8_t>((x * 3 + y * 7) % 256); };
  return p;
}

TEST_F(RasterCapture, OffMeansNothingIsCaptured) {
  // Undoes the directory made by SetUp; the reset after it makes the mode be determined again
  // without it.
  fs::remove(dir_.file("DEBUG"));
  resetDebugModeForTesting(dir_.path());
  Fd input(inputFile(rasterBytes({grayPage(8, 2)})));
  std::string path = "untouched";
  EXPECT_EQ(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path), -1);
  EXPECT_EQ(outputCUPSRaster(input.get(), &path), -1);
  // With capturing off the string is left alone, whereas a capture that was tried and failed
  // empties it.
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(offsetOf(input.get()), 0);
  EXPECT_FALSE(fs::exists(dir_.file("DEBUG")));
}

TEST_F(RasterCapture, TheCopyIsHandedBackAtItsStartWithAnInvertedImageOfEachBlackPage) {
  const std::string raster = rasterBytes({grayPage(100, 50), grayPage(30, 20), grayPage(7, 3)});
  Fd input(inputFile(raster));
  std::string path;
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
  ASSERT_GE(capture.get(), 0);
  EXPECT_EQ(path, captureName());
  // Has to come before readAll, which moves the offset to the end.
  EXPECT_EQ(offsetOf(capture.get()), 0);
  EXPECT_EQ(readAll(capture.get()), raster);
  EXPECT_EQ(readFile(captureName()), raster);
  struct stat st {};
  ASSERT_EQ(::stat(captureName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  EXPECT_EQ(debugFiles(), (std::vector<std::string>{"rasDat_12_4242", "rasterData_12_4242_p1.png",
                                                    "rasterData_12_4242_p2.png", "rasterData_12_4242_p3.png"}));
  const uint32_t sizes[][2] = {{100, 50}, {30, 20}, {7, 3}};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    DecodedImage image;
    ASSERT_EQ(readImageFile(pageName(page), &image), 0);
    ASSERT_EQ(image.width, sizes[page - 1][0]);
    ASSERT_EQ(image.height, sizes[page - 1][1]);
    ASSERT_EQ(image.channels, 1u);
    ASSERT_EQ(image.bitsPerSample, 8u);
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        // Black raster values count ink, so the image shows 255 minus the value: pixel (1, 1)
        // holds 10 and appears as 245.
        ASSERT_EQ(image.at(x, y), 255 - (x * 3 + y * 7) % 256) << x << "," << y;
      }
    }
  }
}

TEST_F(RasterCapture, ColourPagesAreShownUnchanged) {
  TestPage rgb16;
  rgb16.space = CUPS_CSPACE_RGB;
  rgb16.bitsPerColor = 16;
  rgb16.width = 5;
  rgb16.height = 3;
  // Host-order 16-bit samples, as libcups hands them back.
  auto sample = [](std::size_t index, uint32_t y) { return static_cast<uint16_t>(index * 2111 + y * 307 + 1); };
  // The generator is asked for single bytes, so it finds the sample the byte belongs to and
  // returns that half in memory order. A line is 15 samples, or 30 bytes.
  rgb16.value = [sample](std::size_t byte, uint32_t y) {
    const uint16_t v = sample(byte / 2, y);
    uint8_t bytes[2];
    std::memcpy(bytes, &v, 2);
    return bytes[byte % 2];
  };
  TestPage rgba8;
  rgba8.space = CUPS_CSPACE_RGBA;
  rgba8.width = 4;
  rgba8.height = 2;
  rgba8.value = [](std::size_t byte, uint32_t y) { return static_cast<uint8_t>(byte * 13 + y * 50); };
  Fd input(inputFile(rasterBytes({rgb16, rgba8})));
  std::string path;
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
  ASSERT_GE(capture.get(), 0);
  EXPECT_FALSE(path.empty());

  DecodedImage first;
  ASSERT_EQ(readImageFile(pageName(1), &first), 0);
  EXPECT_EQ(first.channels, 3u);
  EXPECT_EQ(first.bitsPerSample, 16u);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(first.at(x, y, c), sample(x * 3 + c, y)) << x << "," << y;
    }
  }
  DecodedImage second;
  ASSERT_EQ(readImageFile(pageName(2), &second), 0);
  EXPECT_EQ(second.channels, 4u);
  EXPECT_EQ(second.bitsPerSample, 8u);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // The highest value is 15 * 13 + 50 = 245, so adding the line term after the modulo cannot
      // exceed a byte.
      for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(second.at(x, y, c), (x * 4 + c) * 13 % 256 + y * 50) << x;
    }
  }
}

TEST_F(RasterCapture, TiffAndJpegPageImagesAreNamedForTheirFormat) {
  // A compressed stream shows that the copy is made of the raw input bytes, not of decoded and
  // rewritten pages.
  const std::string raster = rasterBytes({grayPage(16, 8)}, CUPS_RASTER_WRITE_COMPRESSED);
  for (auto [format, extension] : {std::pair{kImageFormatTIFF, "tif"}, std::pair{kImageFormatJPEG, "jpg"}}) {
    SCOPED_TRACE(extension);
    Fd input(inputFile(raster));
    Fd capture(createImageDatafromCUPSRaster(input.get(), format, nullptr));
    ASSERT_GE(capture.get(), 0);
    EXPECT_EQ(readAll(capture.get()), raster);
    DecodedImage image;
    ASSERT_EQ(readImageFile(pageName(1, extension), &image), 0);
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
    // The expected value is 255 - 23 = 232. TIFF must match exactly, while JPEG is lossy and may
    // be off by up to 4.
    EXPECT_NEAR(image.at(3, 2), 255 - (3 * 3 + 2 * 7), format == kImageFormatJPEG ? 4 : 0);
  }
}

// A page that cannot be rendered ends the rendering: it and every later page
// get no image, no path is handed out, and the copy still starts at 0.
TEST_F(RasterCapture, AnUnrenderablePageEndsTheRenderingButNotTheCopy) {
  TestPage white = grayPage(8, 2);
  white.space = CUPS_CSPACE_W;
  TestPage banded = grayPage(8, 2);
  banded.order = CUPS_ORDER_BANDED;
  // The images field lists the page images expected beside the copy, which is there in every case.
  struct Case {
    const char* name;
    std::vector<TestPage> pages;
    int format;
    std::vector<std::string> images;
  };
  const Case cases[] = {
      {"white colour space first", {white, grayPage(8, 2)}, kImageFormatPNG, {}},
      {"banded second page", {grayPage(8, 2), banded, grayPage(8, 2)}, kImageFormatPNG, {"rasterData_12_4242_p1.png"}},
      {"unknown format", {grayPage(8, 2)}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raster = rasterBytes(c.pages);
    Fd input(inputFile(raster));
    // Starts non-empty so that the check below proves the string was cleared, not merely left
    // unset.
    std::string path = "stale";
    Fd capture(createImageDatafromCUPSRaster(input.get(), c.format, &path));
    ASSERT_GE(capture.get(), 0);
    EXPECT_EQ(path, "");
    EXPECT_EQ(offsetOf(capture.get()), 0);
    EXPECT_EQ(readAll(capture.get()), raster);
    std::vector<std::string> expected = {"rasDat_12_4242"};
    expected.insert(expected.end(), c.images.begin(), c.images.end());
    EXPECT_EQ(debugFiles(), expected);
    // All cases share the same job id and tick, so page images left here would appear in the next
    // case's listing. The copy may stay, as the next run truncates it.
    for (const std::string& name : debugFiles()) {
      if (name != "rasDat_12_4242") fs::remove(debugFile(name));
    }
  }
}

TEST_F(RasterCapture, PagesOfOtherDepthsGetNoImageButLaterPagesDo) {
  TestPage oneBit = grayPage(20, 4);
  // Unlike a page that cannot be rendered, a page of another depth is only skipped: the path is
  // still handed out, and the page keeps its number, so the next image is p2 and not p1.
  oneBit.bitsPerColor = 1;
  const std::string raster = rasterBytes({oneBit, grayPage(9, 3)});
  Fd input(inputFile(raster));
  std::string path;
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
  ASSERT_GE(capture.get(), 0);
  EXPECT_EQ(path, captureName());
  EXPECT_EQ(debugFiles(), (std::vector<std::string>{"rasDat_12_4242", "rasterData_12_4242_p2.png"}));
  DecodedImage image;
  ASSERT_EQ(readImageFile(pageName(2), &image), 0);
  EXPECT_EQ(image.at(8, 2), 255 - (8 * 3 + 2 * 7));
}

TEST_F(RasterCapture, APageWhoseLinesEndEarlyKeepsTheRestAtTheInitialValue) {
  TestPage shortPage = grayPage(6, 5);
  shortPage.linesWritten = 2;
  const std::string raster = rasterBytes({shortPage});
  Fd input(inputFile(raster));
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, nullptr));
  ASSERT_GE(capture.get(), 0);
  EXPECT_EQ(readAll(capture.get()), raster);
  DecodedImage image;
  ASSERT_EQ(readImageFile(pageName(1), &image), 0);
  ASSERT_EQ(image.height, 5u);
  EXPECT_EQ(image.at(1, 1), 255 - (1 * 3 + 1 * 7));
  // The missing lines stay 0. Had they been treated as zero ink and inverted, they would read 255.
  for (uint32_t y = 2; y < 5; ++y) EXPECT_EQ(image.at(1, y), 0) << "line " << y << " was never read";
}

TEST_F(RasterCapture, InputsWithoutPages) {
  // A stream with no page: its path is handed out, no image is made.
  const std::string empty = rasterBytes({});
  ASSERT_EQ(empty.size(), 4u) << "just the sync word";
  {
    Fd input(inputFile(empty));
    std::string path;
    Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
    ASSERT_GE(capture.get(), 0);
    EXPECT_EQ(path, captureName());
    EXPECT_EQ(offsetOf(capture.get()), 0);
    EXPECT_EQ(debugFiles(), std::vector<std::string>{"rasDat_12_4242"});
  }
  // No stream at all: the copy is handed back without a path.
  {
    Fd input(inputFile(""));
    std::string path = "stale";
    Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
    ASSERT_GE(capture.get(), 0);
    EXPECT_EQ(path, "");
    EXPECT_EQ(offsetOf(capture.get()), 0);
    EXPECT_EQ(readAll(capture.get()), "");
  }
}

TEST_F(RasterCapture, APageOfHeightZeroGetsNoImage) {
  // The second page is an ordinary one, yet it gets no image either: a height of zero ends the
  // rendering for all that follows, while the copy still holds the whole stream.
  const std::string raster = rasterBytes({grayPage(8, 0), grayPage(8, 2)});
  Fd input(inputFile(raster));
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, nullptr));
  ASSERT_GE(capture.get(), 0);
  EXPECT_EQ(offsetOf(capture.get()), 0);
  EXPECT_EQ(readAll(capture.get()), raster);
  EXPECT_EQ(debugFiles(), std::vector<std::string>{"rasDat_12_4242"});
}

TEST_F(RasterCapture, RunsInDifferentTicksLieSideBySideAndTheSameTickTruncates) {
  // The longer stream is written first under the name that is reused later; without truncation its
  // tail would remain behind the shorter one.
  const std::string longer = rasterBytes({grayPage(40, 40)});
  const std::string shorter = rasterBytes({grayPage(4, 4)});
  {
    Fd input(inputFile(longer));
    Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, nullptr));
  }
  gSysTime = 4243;
  {
    Fd input(inputFile(shorter));
    Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, nullptr));
  }
  EXPECT_EQ(readFile(debugFile("rasDat_12_4242")), longer);
  EXPECT_EQ(readFile(debugFile("rasDat_12_4243")), shorter);
  gSysTime = 4242;
  {
    Fd input(inputFile(shorter));
    Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, nullptr));
  }
  EXPECT_EQ(readFile(debugFile("rasDat_12_4242")), shorter);
  DecodedImage image;
  ASSERT_EQ(readImageFile(pageName(1), &image), 0);
  // The page image is replaced as well: 4 pixels wide, not the 40 of the first run.
  EXPECT_EQ(image.width, 4u);
}

TEST_F(RasterCapture, NamesWithoutArgumentsAndInTheNoSendDirectory) {
  fs::remove_all(dir_.file("DEBUG"));
  ASSERT_TRUE(fs::create_directory(dir_.file("DEBUG_NOSEND")));
  resetDebugModeForTesting(dir_.path());
  // Without arguments the job id is empty, so the capture name has two underscores in a row before
  // the tick, and the page names carry neither id nor tick. The tick is set after this call.
  initDebug(0, nullptr, nullptr);
  gSysTime = 77;
  Fd input(inputFile(rasterBytes({grayPage(4, 4), grayPage(4, 4)})));
  std::string path;
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
  ASSERT_GE(capture.get(), 0);
  EXPECT_EQ(path, dir_.file("DEBUG_NOSEND/rasDat__77"));
  EXPECT_TRUE(fs::exists(dir_.file("DEBUG_NOSEND/rasterData_p1.png")));
  EXPECT_TRUE(fs::exists(dir_.file("DEBUG_NOSEND/rasterData_p2.png")));
}

TEST_F(RasterCapture, AJobIdCannotNameAnotherDirectory) {
  setJobId("../../x/y");
  const std::string raster = rasterBytes({grayPage(4, 4)});
  Fd input(inputFile(raster));
  std::string path;
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
  ASSERT_GE(capture.get(), 0);
  // Each dot and slash becomes an underscore: "../../x/y" turns into six underscores, x, one
  // underscore and y, with the separator in front making seven.
  EXPECT_EQ(path, debugFile("rasDat_______x_y_4242"));
  EXPECT_EQ(debugFiles(), (std::vector<std::string>{"rasDat_______x_y_4242", "rasterData_______x_y_4242_p1.png"}));
}

TEST_F(RasterCapture, APlantedLinkAtTheCaptureNameIsNotFollowed) {
  const std::string victim = dir_.file("victim");
  std::ofstream(victim) << "keep me";
  ASSERT_EQ(::symlink(victim.c_str(), captureName().c_str()), 0);
  Fd input(inputFile(rasterBytes({grayPage(4, 4)})));
  std::string path = "untouched";
  EXPECT_EQ(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path), -1);
  // The string is emptied even though no capture was made, so a caller cannot mistake an old value
  // for a path.
  EXPECT_EQ(path, "");
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_EQ(offsetOf(input.get()), 0) << "the filter prints from its input, unread";
  EXPECT_FALSE(fs::exists(pageName(1)));
}

TEST_F(RasterCapture, APlantedFifoAtTheCaptureNameIsNotWrittenInto) {
  ASSERT_EQ(::mkfifo(captureName().c_str(), 0666), 0);
  // Larger than a pipe holds: writing it into the FIFO would block forever.
  Fd input(inputFile(rasterBytes({grayPage(400, 400)})));
  EXPECT_EQ(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, nullptr), -1);
  EXPECT_EQ(offsetOf(input.get()), 0);
}

TEST_F(RasterCapture, APlantedLinkAtAPageImageNameIsNotFollowed) {
  const std::string victim = dir_.file("victim");
  std::ofstream(victim) << "keep me";
  ASSERT_EQ(::symlink(victim.c_str(), pageName(1).c_str()), 0);
  // Two pages show that an image that cannot be created costs only that page: the second is still
  // written and the path is still handed out.
  const std::string raster = rasterBytes({grayPage(4, 4), grayPage(4, 4)});
  Fd input(inputFile(raster));
  std::string path;
  Fd capture(createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path));
  ASSERT_GE(capture.get(), 0);
  EXPECT_EQ(path, captureName());
  EXPECT_EQ(readAll(capture.get()), raster);
  EXPECT_EQ(readFile(victim), "keep me");
  // The link itself must also remain, neither removed nor replaced by an image.
  EXPECT_TRUE(fs::is_symlink(pageName(1)));
  EXPECT_TRUE(fs::exists(pageName(2)));
}

// A full disk, made by a file size limit on this process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // Only the soft limit is lowered; with the hard limit untouched, the destructor may raise it
    // again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(RasterCapture, ATruncatedCopyIsNotPrintedFromWhileTheInputCanBeReadAgain) {
  // 200 * 1000 pixel bytes, well above the limit of 65536, so the copy is cut short.
  const std::string raster = rasterBytes({grayPage(200, 1000)});
  // The second start lies just past the 4-byte sync word, which shows that the input goes back to
  // where it was and not simply to 0.
  for (off_t start : {off_t{0}, off_t{4}}) {
    SCOPED_TRACE(testing::Message() << "copy starts at " << start);
    Fd input(inputFile(raster));
    ::lseek(input.get(), start, SEEK_SET);
    std::string path = "untouched";
    int result;
    {
      FileSizeLimit full(64 * 1024);
      result = createImageDatafromCUPSRaster(input.get(), kImageFormatPNG, &path);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(path, "");
    EXPECT_EQ(offsetOf(input.get()), start);
    EXPECT_EQ(readAll(input.get()), raster.substr(static_cast<std::size_t>(start)));
    // The partial copy stays on disk, but it is neither returned nor rendered.
    EXPECT_LT(fs::file_size(captureName()), raster.size());
    EXPECT_FALSE(fs::exists(pageName(1)));

    FileSizeLimit full(64 * 1024);
    ::lseek(input.get(), start, SEEK_SET);
    EXPECT_EQ(outputCUPSRaster(input.get(), &path), -1);
    EXPECT_EQ(offsetOf(input.get()), start);
  }
}

TEST_F(RasterCapture, AFailedCopyFromAPipeHandsBackWhatFollowsTheCapture) {
  const std::string raster = rasterBytes({grayPage(200, 250)});
  // The stream is written before anyone reads, so a pipe too small for it would block the test.
  // Here it is 50000 pixel bytes plus the sync word and one header.
  ASSERT_LT(raster.size(), 65536u) << "the whole stream must fit in the pipe";
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "outputCUPSRaster" : "createImageDatafromCUPSRaster");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Fd readEnd(ends[0]);
    ASSERT_EQ(::write(ends[1], raster.data(), raster.size()), static_cast<ssize_t>(raster.size()));
    ::close(ends[1]);
    std::string path = "untouched";
    RasterTail tail;
    int result;
    {
      // A pipe cannot be rewound, so when the copy stops at 16384 bytes the function returns the
      // partial capture instead of -1, and the tail tells where the remainder is.
      FileSizeLimit full(16 * 1024);
      result = plain ? outputCUPSRaster(readEnd.get(), &path)
                     : createImageDatafromCUPSRaster(readEnd.get(), 2, &path, &tail);
    }
    Fd capture(result);
    ASSERT_GE(capture.get(), 0);
    EXPECT_EQ(offsetOf(capture.get()), 0);
    const std::string held = readAll(capture.get());
    EXPECT_EQ(held, raster.substr(0, 16 * 1024));
    if (plain) {
      EXPECT_EQ(path, "");
      continue;
    }
    // The capture, the chunk it could not take and the rest of the pipe are
    // the input, byte for byte.
    ASSERT_EQ(tail.fd, readEnd.get());
    ASSERT_NE(tail.pending, nullptr);
    const std::string pending(reinterpret_cast<const char*>(tail.pending.get()), tail.pendingBytes);
    EXPECT_EQ(held + pending + readAll(readEnd.get()), raster);
  }
}

TEST_F(RasterCapture, ThePlainCaptureGetsAUniqueNameAndNoImages) {
  const std::string raster = rasterBytes({grayPage(8, 8)});
  Fd input(inputFile(raster));
  std::string path;
  Fd capture(outputCUPSRaster(input.get(), &path));
  ASSERT_GE(capture.get(), 0);
  // Checks the length first: the name is "rasDat" plus six generated characters, without job id or
  // tick, so only the fixed part can be compared.
  ASSERT_EQ(path.size(), debugFile("rasDat").size() + 6);
  EXPECT_EQ(path.substr(0, path.size() - 6), debugFile("rasDat"));
  EXPECT_EQ(offsetOf(capture.get()), 0);
  EXPECT_EQ(readAll(capture.get()), raster);
  EXPECT_EQ(debugFiles(), std::vector<std::string>{fs::path(path).filename()});
  // The job id and tick are unchanged, yet the second run must add a file rather than truncate the
  // first.
  Fd second(outputCUPSRaster(input.get(), nullptr));
  EXPECT_EQ(debugFiles().size(), 2u);
}

}  // namespace
}  // namespace vk208
