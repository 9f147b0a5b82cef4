// vk208-replay: a debug-mode job's captures (parameter dump, raster capture,
// print data capture) replayed through the filter. The same filter on the
// same input must give the same stream; a changed capture or a changed PPD
// must be reported at the first byte that differs, with the command there.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "command/protocol.h"
#include "support/cups_chain.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208::test {
namespace {

std::string replayPath() { return std::string(VK208_BINARY_DIR) + "/tools/vk208-replay"; }

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // Runs job `jobId` in debug mode in the sandbox and leaves its debug
  // files in debugDir().
  void runDebugJob(const std::string& jobId, const std::string& options) {
    FilterInvocation inv;
    inv.jobId = jobId;
    inv.options = options;
    // A gradient, a solid bar and blank lines: every halftoning path and
    // the line feeds between printed rows.
    inv.input = writeRaster(grayPage(600, 300, [](uint32_t x, uint32_t y) -> uint8_t {
      if (y >= 100 && y < 120) return 255;
      if (y >= 200) return 0;
      return static_cast<uint8_t>((x * 255) / 599);
    }));
    inv.env = {"PPD=" + cups::ppdPath()};
    inv.setup = "mkdir -p /var/tmp/vk208/DEBUG";
    inv.exportDir = work_.file("export");
    const FilterRun run = runFilterBinary(inv);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
  }

  std::string debugDir() const { return work_.file("export/vk208/DEBUG"); }

  std::string only(const std::string& prefix) const {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(debugDir())) {
      if (e.path().filename().string().starts_with(prefix)) {
        EXPECT_TRUE(found.empty()) << "two files begin with " << prefix;
        found = e.path().string();
      }
    }
    EXPECT_FALSE(found.empty()) << "no file begins with " << prefix;
    return found;
  }

  cups::ProgramRun replay(std::vector<std::string> args) const {
    args.insert(args.begin(), replayPath());
    return cups::runProgram(work_.path(), args, 120);
  }

  TempDir work_;
};

TEST_F(Replay, TheSameFilterOnTheSameCaptureGivesTheSameStream) {
  runDebugJob("42", "media=A4 ZpDensity=7 ZpHalftonePattern=ZpDither");
  const cups::ProgramRun r = replay({debugDir()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("options \"media=A4 ZpDensity=7 ZpHalftonePattern=ZpDither\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nidentical\n"), std::string::npos) << r.out;

  // The three files named one by one give the same answer.
  const cups::ProgramRun explicitFiles =
      replay({"--params", only("filterParam_42_"), "--raster", only("rasDat_42_"), "--capture", only("sendData_42_")});
  EXPECT_EQ(explicitFiles.status, 0) << explicitFiles.out << explicitFiles.err;
}

TEST_F(Replay, ReportsTheFirstDifferenceWithItsCommand) {
  runDebugJob("42", "ZpDensity=7");
  const std::string capture = only("sendData_42_");
  std::vector<uint8_t> bytes = readFile(capture);
  // Byte 710 is the density value of the setup: ESC ~ d at 707.
  ASSERT_GT(bytes.size(), 711u);
  ASSERT_EQ(bytes[710], 175);
  bytes[710] = 100;
  writeFile(capture, bytes);
  const cups::ProgramRun changed = replay({debugDir(), "42"});
  EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("different: first difference at byte 710, in command 4\n"
                             "  captured: command at byte 707: DENSITY 100\n"
                             "  replayed: command at byte 707: DENSITY 175\n"),
            std::string::npos)
      << changed.out;

  bytes[710] = 175;
  bytes.resize(bytes.size() - 3);  // the last page feed
  writeFile(capture, bytes);
  const cups::ProgramRun truncated = replay({debugDir()});
  EXPECT_EQ(truncated.status, 1);
  EXPECT_NE(truncated.out.find("first difference at byte " + std::to_string(bytes.size()) +
                               " (the captured stream ends there)"),
            std::string::npos)
      << truncated.out;
  EXPECT_NE(truncated.out.find("replayed: command at byte " + std::to_string(bytes.size()) + ": PAGEFEED"),
            std::string::npos)
      << truncated.out;
}

// A full disk cuts the raster capture short while the job itself prints
// whole: the capture is a prefix of the input, and the replay must say so
// rather than report the missing rest as a difference.
TEST_F(Replay, ACaptureCutShortIsReportedIncompleteNotDifferent) {
  runDebugJob("42", "ZpHalftonePattern=ZpDither");
  const std::string raster = only("rasDat_42_");
  std::vector<uint8_t> bytes = readFile(raster);
  for (const std::size_t keep : {bytes.size() / 2, std::size_t{2000}}) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    writeFile(raster, cut);
    const cups::ProgramRun r = replay({debugDir()});
    EXPECT_EQ(r.status, 3) << "kept " << keep << " bytes\n" << r.out << r.err;
    EXPECT_NE(r.out.find("incomplete"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("different"), std::string::npos) << r.out;
  }
}

TEST_F(Replay, AChangedPpdDefaultShowsAsADifferentStream) {
  // The job names no halftoning, so the PPD default decides it.
  runDebugJob("42", "media=Letter");
  std::string ppd = cups::readText(cups::ppdPath());
  const std::string defaultLine = "*DefaultZpHalftonePattern: ZpErrorDiffusion";
  ASSERT_NE(ppd.find(defaultLine), std::string::npos);
  ppd.replace(ppd.find(defaultLine), defaultLine.size(), "*DefaultZpHalftonePattern: ZpBinary");
  cups::writeText(work_.file("binary.ppd"), ppd);

  const cups::ProgramRun same = replay({debugDir()});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  const cups::ProgramRun changed = replay({"--ppd", work_.file("binary.ppd"), debugDir()});
  EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
  // The setup is the same; the dots are not.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(changed.out, m, std::regex("first difference at byte ([0-9]+)"))) << changed.out;
  EXPECT_GE(std::stoul(m[1]), protocol::kJobSetupLength) << changed.out;
}

TEST_F(Replay, PicksTheRunOfTheJobAsked) {
  runDebugJob("42", "ZpDensity=1");
  runDebugJob("7", "ZpDensity=9");
  const cups::ProgramRun r42 = replay({debugDir(), "42"});
  EXPECT_EQ(r42.status, 0) << r42.out << r42.err;
  EXPECT_NE(r42.out.find("arguments:  job 42,"), std::string::npos) << r42.out;
  const cups::ProgramRun r7 = replay({debugDir(), "7"});
  EXPECT_EQ(r7.status, 0) << r7.out << r7.err;
  EXPECT_NE(r7.out.find("arguments:  job 7,"), std::string::npos) << r7.out;
  const cups::ProgramRun none = replay({debugDir(), "99"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no parameter dump filterParam_99_*.log"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace vk208::test
