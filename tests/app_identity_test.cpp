// The Printer Application prints exactly what the filter prints for the
// same pixels: a Letter page from an IPP client (PWG raster, 2550x3300
// gray) must come out as the bytes rastertovk208 sends for that page's
// imageable area as the CUPS chain would hand it over, for each print
// quality, darkness and vendor setting, whether the job or the printer's
// defaults set it (also after a restart); a PDF must come out as the
// filter's stream for the CUPS chain's own raster of it. The job cases
// share one app; a case that sets printer defaults sets them on a printer of
// its own, so that no other case prints with them, in whatever order.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/app_pages.h"
#include "support/app_server.h"
#include "support/command_list.h"
#include "support/cups_chain.h"
#include "support/run_filter.h"

namespace vk208::test {
namespace {

struct IdentityCase {
  const char* name;
  uint32_t pages;
  std::vector<std::string> printerAttributes;  // set on the printer first (ipptool ATTR lines)
  std::vector<std::string> jobAttributes;      // ipptool ATTR lines of the job
  std::string filterOptions;              // what the filter gets for the same job
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

const std::vector<IdentityCase>& identityCases() {
  const std::vector<std::string> none;
  auto darkness = [](int configured) {
    return std::vector<std::string>{"integer printer-darkness-configured " + std::to_string(configured)};
  };
  // Every vendor setting away from its default, on the printer.
  const std::vector<std::string> vendorDefaults = {
      "boolean vk208-two-ply-default true",          "keyword vk208-form-feed-mode-default end",
      "integer vk208-paper-feed-default 3",           "boolean vk208-perforation-default true",
      "boolean vk208-negative-default true",          "boolean vk208-mirror-default true",
      "keyword vk208-halftone-default dither"};
  static const std::vector<IdentityCase> cases = {
      {"PrinterDefaults", 1, none, {}, "media=Letter"},
      {"Draft", 1, none, {"enum print-quality 3"}, "media=Letter ZpHalftonePattern=ZpBinary"},
      // Normal prints the printer's halftone, out of the box the PPD's.
      {"Normal", 1, none, {"enum print-quality 4"}, "media=Letter ZpHalftonePattern=ZpErrorDiffusion"},
      {"High", 1, none, {"enum print-quality 5"}, "media=Letter ZpHalftonePattern=ZpErrorDiffusion"},
      {"NormalPrintsThePrintersHalftone",
       1,
       {"keyword vk208-halftone-default dither"},
       {"enum print-quality 4"},
       "media=Letter ZpHalftonePattern=ZpDither"},
      {"DraftAndHighStillChoose",
       1,
       {"keyword vk208-halftone-default dither"},
       {"enum print-quality 3"},
       "media=Letter ZpHalftonePattern=ZpBinary"},
      {"JobHalftone", 1, none, {"keyword vk208-halftone threshold"}, "media=Letter ZpHalftonePattern=ZpBinary"},
      {"ConfiguredDarkness", 1, darkness(80), {}, "media=Letter ZpDensity=8"},
      // 80 - 25 = 55: half a step rounds up.
      {"JobDarknessAddsAndRounds",
       1,
       darkness(80),
       {"integer print-darkness -25", "keyword vk208-halftone dither"},
       "media=Letter ZpDensity=6 ZpHalftonePattern=ZpDither"},
      {"DarknessStopsAtTen",
       1,
       darkness(70),
       {"integer print-darkness 60", "enum print-quality 3"},
       "media=Letter ZpDensity=10 ZpHalftonePattern=ZpBinary"},
      {"DarknessStopsAtZero", 1, darkness(10), {"integer print-darkness -100"}, "media=Letter ZpDensity=0"},
      {"TwoPages", 2, none, {}, "media=Letter"},
      {"TwoPagesDitherLight",
       2,
       darkness(30),
       {"keyword vk208-halftone dither"},
       "media=Letter ZpDensity=3 ZpHalftonePattern=ZpDither"},
      // The paper kind through media-type and the vendor attributes; roll and
      // perforated Letter share cut Letter's imageable area.
      {"RollWithFeeds",
       1,
       none,
       {"collection media-col { MEMBER keyword media-type roll }", "integer vk208-paper-feed 2",
        "keyword vk208-form-feed-mode none"},
       "media=RollLetter ZpPaperFeed=2 ZpFormFeedMode=No"},
      {"PerforatedMirroredNegativeTwoPly",
       1,
       none,
       {"collection media-col { MEMBER keyword media-type perforated-roll }", "boolean vk208-perforation true",
        "boolean vk208-mirror true", "boolean vk208-negative true", "boolean vk208-two-ply true"},
       "media=PerfLetter ZpPerforated=ON ZpMirror=ON ZpReversal=ON ZpMedia=Enable"},
      // The printer's own vendor defaults reach a job that does not set them...
      {"PrinterVendorDefaults",
       1,
       vendorDefaults,
       {},
       "media=Letter ZpMedia=Enable ZpFormFeedMode=End ZpPaperFeed=3 ZpPerforated=ON ZpReversal=ON ZpMirror=ON "
       "ZpHalftonePattern=ZpDither"},
      // ... and a job's own value wins over them.
      {"JobValuesOverridePrinterDefaults",
       1,
       vendorDefaults,
       {"boolean vk208-two-ply false", "keyword vk208-form-feed-mode fixed", "integer vk208-paper-feed 1",
        "boolean vk208-perforation false", "boolean vk208-negative false", "boolean vk208-mirror false",
        "keyword vk208-halftone threshold"},
       "media=Letter ZpMedia=Disable ZpFormFeedMode=Fixed ZpPaperFeed=1 ZpPerforated=OFF ZpReversal=OFF "
       "ZpMirror=OFF ZpHalftonePattern=ZpBinary"},
  };
  return cases;
}

std::string skipReason() {
  if (std::string why = app::appUnavailable(); !why.empty()) return why;
  return sandboxUnavailable();
}

// The filter's stream for a raster, run as CUPS runs it with our PPD.
FilterRun filterStream(const std::vector<uint8_t>& raster, const std::string& options) {
  FilterInvocation inv;
  inv.options = options;
  inv.input = raster;
  inv.env = {"PPD=" + cups::ppdPath()};
  return runFilterBinary(inv);
}

class AppIdentity : public ::testing::TestWithParam<IdentityCase> {
 protected:
  static void SetUpTestSuite() {
    if (!skipReason().empty()) return;
    server_ = std::make_unique<app::AppServer>();
    started_ = server_->start();
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<app::AppServer> server_;
  static std::string started_;  // why the shared app did not start, or empty
};
std::unique_ptr<app::AppServer> AppIdentity::server_;
std::string AppIdentity::started_;

TEST_P(AppIdentity, PwgRasterPrintsTheFilterBytesOfTheImageableArea) {
  if (const std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(started_, "");
  const IdentityCase& c = GetParam();
  app::AppServer& server = *server_;
  const std::string pwg = server.work().file(std::string(c.name) + ".pwg");
  const std::string ras = server.work().file(std::string(c.name) + ".ras");
  ASSERT_EQ(app::writePages(c.pages, pwg, ras), "");

  std::string printer = "vk208";
  if (!c.printerAttributes.empty()) {
    printer = c.name;
    for (char& ch : printer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_EQ(server.addPrinter(printer), "");
    ASSERT_EQ(server.ipptoolOn(server.printerUri(printer), app::setPrinterTest(c.printerAttributes), 1), "");
  }
  ASSERT_EQ(server.ipptoolOn(server.printerUri(printer), app::printJobTest(pwg, "image/pwg-raster", c.jobAttributes), 3),
            "");

  const FilterRun want = filterStream(readFile(ras), c.filterOptions);
  ASSERT_EQ(want.status, 0) << want.err;
  EXPECT_EQ(app::streamDifference(readFile(server.stream(printer)), want.out), "");
  if (printer != "vk208") {
    EXPECT_EQ(server.deletePrinter(printer), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, AppIdentity, ::testing::ValuesIn(identityCases()),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

// The printer's defaults are kept in its state file: after a restart a job
// without settings still prints with them.
TEST(AppIdentityRestart, PrinterVendorDefaultsSurviveARestart) {
  if (const std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const IdentityCase* c = nullptr;
  for (const IdentityCase& k : identityCases()) {
    if (std::string{k.name} == "PrinterVendorDefaults") c = &k;
  }
  ASSERT_NE(c, nullptr);
  app::AppServer server;
  ASSERT_EQ(server.start(), "");
  ASSERT_EQ(server.ipptool(app::setPrinterTest(c->printerAttributes), 1), "");
  server.stop();
  ASSERT_EQ(server.start(), "");
  const std::string pwg = server.work().file("job.pwg");
  const std::string ras = server.work().file("job.ras");
  ASSERT_EQ(app::writePages(1, pwg, ras), "");
  ASSERT_EQ(server.ipptool(app::printJobTest(pwg, "image/pwg-raster", {}), 3), "");
  const FilterRun want = filterStream(readFile(ras), c->filterOptions);
  ASSERT_EQ(want.status, 0) << want.err;
  EXPECT_EQ(app::streamDifference(readFile(server.stream()), want.out), "");
}

// A PDF through the app's Ghostscript chain prints what the filter prints,
// with the PPD's defaults, for the raster cupsfilter makes of the same PDF.
TEST(AppIdentityPdf, PdfPrintsTheFilterBytesOfTheChainsRaster) {
  if (const std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string missing = cups::missingChainComponent(); !missing.empty()) {
    GTEST_SKIP() << "the CUPS filter chain cannot run here: " << missing;
  }
  app::AppServer server;
  ASSERT_EQ(server.start(), "");
  TempDir& work = server.work();
  cups::writeText(work.file("cups-files.conf"), "ServerBin " + cups::systemServerBin() + "\nDataDir " +
                                                   cups::systemDataDir() + "\n");
  const std::string ras = work.file("chain.ras");
  const cups::ProgramRun rastered =
      cups::runProgram(work.path(),
                       {"cupsfilter", "-c", work.file("cups-files.conf"), "-p", cups::ppdPath(), "-m",
                        "application/vnd.cups-raster", cups::docPath("text-page.pdf")},
                       240, ras);
  ASSERT_EQ(rastered.status, 0) << cups::lastLines(rastered.err, 30);

  ASSERT_EQ(server.ipptool(app::printJobTest(cups::docPath("text-page.pdf"), "application/pdf", {}), 3), "");

  const FilterRun want = filterStream(readFile(ras), "");
  ASSERT_EQ(want.status, 0) << want.err;
  const std::vector<uint8_t> got = readFile(server.stream());
  EXPECT_GT(commandList(got).size(), 100u);
  EXPECT_EQ(app::streamDifference(got, want.out), "");
}

}  // namespace
}  // namespace vk208::test
