// The driver inside the real CUPS filter chain: cupsfilter turns a PDF into
// raster with pdftopdf and Ghostscript (cups-filters) as our PPD asks, then
// runs our filter on it. The printer stream must decode cleanly in the
// preview tool, carry the job setup the options and the PPD choose, and
// place exactly the dots that halftoning the chain's own raster (cupsfilter
// -m application/vnd.cups-raster) gives.
#include <gtest/gtest.h>
#include <png.h>

#include <ostream>
#include <string>
#include <vector>

#include "command/stream_decoder.h"
#include "command/stream_render.h"
#include "halftone/dither.h"
#include "support/command_list.h"
#include "support/cups_chain.h"
#include "support/run_filter.h"

namespace vk208::test {
namespace {

using cups::RasterPage;

struct ChainCase {
  const char* name;
  const char* document;
  std::vector<std::string> options;  // -o values
  int16_t method;                    // ditherGray2 code the options select
  bool mirror;
  bool negative;
  uint32_t width;   // of the raster and of the rendered page, dots
  uint32_t height;  // of the raster, lines
  CommandList setup;
  bool endless;  // a page on endless paper ends at its last printed row
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

const CommandList kLetterSetup = letterSetup(125, 1);

const std::vector<ChainCase>& chainCases() {
  static const std::vector<ChainCase> cases = {
      {"TextErrorDiffusion", "text-page.pdf", {"ZpHalftonePattern=ZpErrorDiffusion"}, kMethodErrorDiffusion, false,
       false, 2464, 3200, kLetterSetup, false},
      {"TextDither", "text-page.pdf", {"ZpHalftonePattern=ZpDither"}, kMethodOrderedDither, false, false, 2464, 3200,
       kLetterSetup, false},
      {"TextBinary", "text-page.pdf", {"ZpHalftonePattern=ZpBinary"}, kMethodThreshold, false, false, 2464, 3200,
       kLetterSetup, false},
      {"PhotoErrorDiffusion", "photo-page.pdf", {"ZpHalftonePattern=ZpErrorDiffusion"}, kMethodErrorDiffusion, false,
       false, 2464, 3200, kLetterSetup, false},
      {"PhotoDither", "photo-page.pdf", {"ZpHalftonePattern=ZpDither"}, kMethodOrderedDither, false, false, 2464, 3200,
       kLetterSetup, false},
      {"PhotoBinary", "photo-page.pdf", {"ZpHalftonePattern=ZpBinary"}, kMethodThreshold, false, false, 2464, 3200,
       kLetterSetup, false},
      // No options at all: the PPD defaults (Letter, error diffusion, density
      // 5). cupsfilter hands the filter only the -o options, so neither media
      // nor PageSize reaches it here and the PPD's default size decides.
      {"PhotoPpdDefaults", "photo-page.pdf", {}, kMethodErrorDiffusion, false, false, 2464, 3200, kLetterSetup, false},
      // A4 prints 300 bytes wide and 3300 lines long.
      {"TextA4", "text-page.pdf", {"media=A4", "ZpDensity=8"}, kMethodErrorDiffusion, false, false, 2400, 3300,
       setupCommands(0, 200, 1, 0, 300, "LENGTH 3300"), false},
      // Continuous paper: endless roll, no form feed; the page ends at its
      // last printed row.
      {"TextContinuous", "text-page.pdf", {"media=ContinuousLetter", "ZpHalftonePattern=ZpBinary"}, kMethodThreshold,
       false, false, 2464, 3300, setupCommands(0, 125, 0, 0, 308, "ROLL 65535"), true},
      {"PhotoMirror", "photo-page.pdf", {"ZpMirror=ON", "ZpHalftonePattern=ZpDither"}, kMethodOrderedDither, true,
       false, 2464, 3200, kLetterSetup, false},
      {"TextNegativeTwoPlyPerforated",
       "text-page.pdf",
       {"ZpReversal=ON", "ZpHalftonePattern=ZpBinary", "ZpMedia=Enable", "ZpPerforated=ON"},
       kMethodThreshold,
       false,
       true,
       2464,
       3200,
       setupCommands(1, 125, 1, 1, 308, "LENGTH 3200"),
       false},
  };
  return cases;
}

// Reads a PNG as 8-bit gray with the simplified libpng API.
bool readPngGray(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_GRAY;
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  if (png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return false;
  }
  *width = image.width;
  *height = image.height;
  return true;
}

class CupsFilterChain : public ::testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    if (const std::string missing = cups::missingChainComponent(); !missing.empty()) {
      GTEST_SKIP() << "the CUPS filter chain cannot run here: " << missing;
    }
    cups::makeServerBin(work_.file("serverbin"), VK208_FILTER_PATH);
    // cupsfilter finds our filter through the server bin of this file.
    cups::writeText(work_.file("cups-files.conf"),
                    "ServerBin " + work_.file("serverbin") + "\nDataDir " + cups::systemDataDir() + "\n");
  }

  std::vector<std::string> cupsfilter(const ChainCase& c, const std::string& destination) const {
    std::vector<std::string> args = {"cupsfilter", "-c", work_.file("cups-files.conf"), "-p", cups::ppdPath(), "-m",
                                     destination};
    // -e runs the filters the PPD names, so printer/* ends in ours.
    if (destination.starts_with("printer/")) args.push_back("-e");
    for (const std::string& o : c.options) args.insert(args.end(), {"-o", o});
    args.push_back(cups::docPath(c.document));
    return args;
  }

  TempDir work_;
};

TEST_P(CupsFilterChain, StreamPlacesTheDotsOfTheHalftonedRaster) {
  const ChainCase& c = GetParam();
  const std::string prn = work_.file("job.prn");
  const std::string ras = work_.file("job.ras");

  // The whole chain runs our filter, so it runs in the sandbox: the filter
  // must not see this machine's /var/tmp/vk208.
  std::vector<std::string> chain = {VK208_SANDBOX_PATH, "--"};
  const std::vector<std::string> printer = cupsfilter(c, "printer/vk208");
  chain.insert(chain.end(), printer.begin(), printer.end());
  const cups::ProgramRun printed = cups::runProgram(work_.path(), chain, 240, prn);
  ASSERT_EQ(printed.status, 0) << cups::lastLines(printed.err, 30);
  ASSERT_NE(printed.err.find("rastertovk208"), std::string::npos) << "our filter did not run:\n"
                                                                  << cups::lastLines(printed.err, 30);
  const cups::ProgramRun rastered =
      cups::runProgram(work_.path(), cupsfilter(c, "application/vnd.cups-raster"), 240, ras);
  ASSERT_EQ(rastered.status, 0) << cups::lastLines(rastered.err, 30);

  const std::vector<RasterPage> raster = cups::readRasterFile(ras);
  ASSERT_EQ(raster.size(), 1u);
  const cups_page_header2_t& h = raster[0].header;
  EXPECT_EQ(h.cupsBitsPerColor, 8u);
  EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
  EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
  EXPECT_EQ(h.HWResolution[0], 300u);
  EXPECT_EQ(h.HWResolution[1], 300u);
  ASSERT_EQ(h.cupsWidth, c.width);
  ASSERT_EQ(h.cupsHeight, c.height);

  const std::vector<uint8_t> stream = readFile(prn);
  const DecodedStream decoded = decodeStream(stream);
  ASSERT_FALSE(decoded.error) << "at " << decoded.error->offset << ": " << decoded.error->message;
  const CommandList commands = commandList(stream);
  ASSERT_GE(commands.size(), c.setup.size());
  EXPECT_EQ(CommandList(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(c.setup.size())), c.setup);

  const RenderedStream rendered = renderStream(decoded);
  for (const RenderWarning& w : rendered.warnings) ADD_FAILURE() << "warning at " << w.offset << ": " << w.message;
  ASSERT_EQ(rendered.pages.size(), 1u);
  const RenderedPage& page = rendered.pages[0];
  const std::vector<uint8_t> expected = cups::expectedDots(raster[0], c.method, c.mirror, c.negative);
  EXPECT_EQ(page.width, c.width);
  EXPECT_EQ(page.height, c.endless ? cups::lastDotRow(expected, h.cupsWidth) + 1 : c.height);
  EXPECT_TRUE(page.endedByPageFeed);
  EXPECT_GT(page.dots, 10000u);
  EXPECT_EQ(cups::compareDots(page, expected, h.cupsWidth, h.cupsHeight), "");

  // The preview tool reads the same stream without complaint and writes
  // the same page.
  const cups::ProgramRun preview =
      cups::runProgram(work_.path(), {cups::previewPath(), "-q", "-o", work_.file("preview"), prn}, 120);
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.err, "");
  EXPECT_NE(preview.out.find("1 pages"), std::string::npos) << preview.out;
  uint32_t pngWidth = 0;
  uint32_t pngHeight = 0;
  std::vector<uint8_t> gray;
  ASSERT_TRUE(readPngGray(work_.file("preview-1.png"), &pngWidth, &pngHeight, &gray));
  ASSERT_EQ(pngWidth, page.width);
  ASSERT_EQ(pngHeight, page.height);
  uint64_t differing = 0;
  for (uint32_t y = 0; y < pngHeight; ++y) {
    for (uint32_t x = 0; x < pngWidth; ++x) {
      const bool black = gray[static_cast<std::size_t>(y) * pngWidth + x] == 0;
      differing += black != page.dot(x, y) ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0u) << "pixels of preview-1.png that are not the rendered page";
}

INSTANTIATE_TEST_SUITE_P(Documents, CupsFilterChain, ::testing::ValuesIn(chainCases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vk208::test
