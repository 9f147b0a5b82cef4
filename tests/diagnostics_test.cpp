// The diagnostics seen from outside, through the binary in the sandbox: page
// images, the debug-mode files, and faults of the diagnostics that must not
// change what is printed.
#include <gtest/gtest.h>
#include <fnmatch.h>

#include <filesystem>

#include "command/stream_decoder.h"
#include "image/image_reader.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

using test::FilterInvocation;
using test::FilterRun;
using test::TestPage;

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& dir, const char* pattern = "*") {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fnmatch(pattern, e.path().filename().c_str(), 0) == 0) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<TestPage> threePages() {
  return {test::grayPage(120, 40, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 2 + y); }),
          test::grayPage(64, 30, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x ^ y) * 4); }),
          test::grayPage(200, 25, [](uint32_t x, uint32_t) { return x % 9 == 0 ? 255 : 0; })};
}

// Where the printer puts dots: rows advanced by line feeds, each raster
// command placed at the current margin. One bitmap per page.
std::vector<std::vector<std::vector<bool>>> renderPages(const std::vector<uint8_t>& stream, uint32_t width) {
  std::vector<std::vector<std::vector<bool>>> pages(1);
  uint32_t y = 0;
  uint32_t margin = 0;
  for (const DecodedCommand& c : decodeStream(stream).commands) {
    switch (c.kind) {
      case CommandKind::LineFeed: y += c.value; break;
      case CommandKind::LeftMargin: margin = c.value; break;
      case CommandKind::PageFeed:
        pages.emplace_back();
        y = 0;
        margin = 0;
        break;
      case CommandKind::Raster: {
        auto& page = pages.back();
        if (page.size() <= y) page.resize(y + 1, std::vector<bool>(width, false));
        for (std::size_t b = 0; b < c.data.size(); ++b) {
          for (int bit = 0; bit < 8; ++bit) {
            const std::size_t x = margin + b * 8 + static_cast<std::size_t>(bit);
            if ((c.data[b] & (0x80 >> bit)) != 0 && x < page[y].size()) page[y][x] = true;
          }
        }
        break;
      }
      default: break;
    }
  }
  return pages;
}

TEST(PageImages, EveryPageGetsAnInputAndAnOutputImageOfItsOwnSize) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<TestPage> pages = threePages();
  test::TempDir exported;
  FilterInvocation inv;
  inv.jobId = "12";
  inv.options = "ZpHalftonePattern=ZpErrorDiffusion ZpReversal=ON";
  inv.input = test::writeRaster(pages);
  inv.setup = "mkdir -p /var/tmp/vk208/TIFF";
  inv.exportDir = exported.path();
  const FilterRun r = test::runFilterBinary(inv);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string dir = exported.file("vk208/TIFF");
  const std::vector<std::string> names = namesIn(dir);
  ASSERT_EQ(names.size(), 6U);
  EXPECT_EQ(namesIn(dir, "inputData_J12_P[123].png").size(), 3U);
  EXPECT_EQ(namesIn(dir, "outputData_J12_*_P[123].png").size(), 3U);
  EXPECT_TRUE(namesIn(exported.path(), "vk208/DEBUG*").empty());

  for (std::size_t p = 0; p < pages.size(); ++p) {
    const uint32_t width = pages[p].header.cupsWidth;
    const uint32_t height = pages[p].header.cupsHeight;
    DecodedImage input;
    ASSERT_EQ(readImageFile(dir + "/inputData_J12_P" + std::to_string(p + 1) + ".png", &input), 0);
    ASSERT_EQ(input.width, width);
    ASSERT_EQ(input.height, height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(input.at(x, y), 255 - pages[p].pixels[static_cast<std::size_t>(y) * width + x]) << x << "," << y;
      }
    }
    const std::vector<std::string> out = namesIn(dir, ("outputData_J12_*_P" + std::to_string(p + 1) + ".png").c_str());
    ASSERT_EQ(out.size(), 1U);
    DecodedImage output;
    ASSERT_EQ(readImageFile(dir + "/" + out[0], &output), 0);
    ASSERT_EQ(output.width, width);
    ASSERT_EQ(output.height, height);
    const auto rendered = renderPages(r.out, width);
    ASSERT_GT(rendered.size(), p);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const bool dot = y < rendered[p].size() && rendered[p][y][x];
        ASSERT_EQ(output.at(x, y), dot ? 0 : 255) << "page " << p + 1 << " at " << x << "," << y;
      }
    }
  }
}

struct DebugFiles {
  FilterRun run;
  std::vector<std::string> names;
  std::string dir;
};

const std::vector<TestPage>& debugPages() {
  static const std::vector<TestPage> pages = threePages();
  return pages;
}

FilterRun plainRun(const std::string& options) {
  FilterInvocation inv;
  inv.options = options;
  inv.input = test::writeRaster(debugPages());
  inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  return test::runFilterBinary(inv);
}

TEST(DebugModeFiles, BothModesLeaveEveryDiagnosticAndPrintFromTheCapture) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string options = "media=A4 ZpHalftonePattern=ZpDither ZpDensity=3";
  const FilterRun normal = plainRun(options);
  ASSERT_EQ(normal.status, 0);
  for (const std::string mode : {"DEBUG", "DEBUG_NOSEND"}) {
    test::TempDir exported;
    FilterInvocation inv;
    inv.options = options;
    inv.input = test::writeRaster(debugPages());
    inv.inputAsFile = mode == "DEBUG";  // one mode from a named file, one from standard input
    inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd", "DEVICE_URI=socket://lp:secret@printer:9100"};
    inv.setup = "mkdir -p /var/tmp/vk208/" + mode;
    inv.exportDir = exported.path();
    const FilterRun r = test::runFilterBinary(inv);
    ASSERT_EQ(r.status, 0) << mode << r.err;
    const std::string dir = exported.file("vk208/" + mode);
    EXPECT_EQ(namesIn(dir, "statuslog_42_*.log").size(), 1U) << mode;
    EXPECT_EQ(namesIn(dir, "rasterData_42_*_p[123].png").size(), 3U) << mode;
    const auto param = namesIn(dir, "filterParam_42_*.log");
    const auto ppd = namesIn(dir, "ppdInfo_42_*.log");
    const auto raster = namesIn(dir, "rasDat_42_*");
    const auto capture = namesIn(dir, "sendData_42_*.prn");
    ASSERT_EQ(param.size(), 1U);
    ASSERT_EQ(ppd.size(), 1U);
    ASSERT_EQ(raster.size(), 1U);
    ASSERT_EQ(capture.size(), 1U);
    EXPECT_EQ(namesIn(dir).size(), 8U) << mode;
    EXPECT_EQ(test::readFile(dir + "/" + raster[0]), inv.input);
    EXPECT_EQ(test::readFile(dir + "/" + capture[0]), normal.out) << mode;
    EXPECT_EQ(r.out, mode == "DEBUG" ? normal.out : std::vector<uint8_t>{}) << mode;

    const std::vector<uint8_t> paramBytes = test::readFile(dir + "/" + param[0]);
    const std::string paramText(paramBytes.begin(), paramBytes.end());
    EXPECT_NE(paramText.find("CUPS Opion KEY   : ZpDensity\nCUPS Opion VALUE : 3\n"), std::string::npos);
    EXPECT_NE(paramText.find("socket://lp:****@printer:9100"), std::string::npos);
    EXPECT_EQ(paramText.find("secret"), std::string::npos);
    const std::vector<uint8_t> ppdBytes = test::readFile(dir + "/" + ppd[0]);
    const std::string ppdText(ppdBytes.begin(), ppdBytes.end());
    EXPECT_NE(ppdText.find("option keyword = ZpHalftonePattern\n"), std::string::npos);
    EXPECT_NE(ppdText.find("num_sizes = "), std::string::npos);
  }
}

TEST(DiagnosticFaults, AFullDiskChangesNothingThatIsPrinted) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const FilterRun normal = plainRun("ZpHalftonePattern=ZpErrorDiffusion");
  for (const std::string dirs : {"/var/tmp/vk208/TIFF", "/var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF"}) {
    FilterInvocation inv;
    inv.options = "ZpHalftonePattern=ZpErrorDiffusion";
    inv.input = test::writeRaster(debugPages());
    inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
    inv.sandboxSize = "12k";  // room for the small dumps at most
    inv.setup = "mkdir -p " + dirs;
    const FilterRun r = test::runFilterBinary(inv);
    EXPECT_EQ(r.status, 0) << dirs << r.err;
    EXPECT_EQ(r.out, normal.out) << dirs;
  }
}

TEST(DiagnosticFaults, APlantedLinkInThePageImageDirectoryIsNotFollowed) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const FilterRun normal = plainRun("");
  test::TempDir exported;
  FilterInvocation inv;
  inv.jobId = "12";
  inv.input = test::writeRaster(debugPages());
  inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  inv.setup =
      "mkdir -p /var/tmp/vk208/TIFF && echo keep > /var/tmp/vk208/target && "
      "ln -s /var/tmp/vk208/target /var/tmp/vk208/TIFF/inputData_J12_P2.png";
  inv.exportDir = exported.path();
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, normal.out);
  EXPECT_EQ(test::readFile(exported.file("vk208/target")), (std::vector<uint8_t>{'k', 'e', 'e', 'p', '\n'}));
  EXPECT_TRUE(fs::is_symlink(exported.file("vk208/TIFF/inputData_J12_P2.png")));
  EXPECT_EQ(namesIn(exported.file("vk208/TIFF"), "*.png").size(), 6U);  // five images and the link
}

TEST(DiagnosticFaults, AReadOnlyOrMissingDebugDirectoryTurnsDiagnosticsOff) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const FilterRun normal = plainRun("");
  FilterInvocation inv;
  inv.input = test::writeRaster(debugPages());
  inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  inv.setup =
      "mkdir -p /var/tmp/vk208 && mount -t tmpfs -o size=1m tmpfs /var/tmp/vk208 && "
      "mkdir /var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF && mount -o remount,bind,ro /var/tmp/vk208";
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, normal.out);
}

}  // namespace
}  // namespace vk208
