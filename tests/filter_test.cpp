// The filter binary as CUPS runs it: arguments, exit statuses, the printed
// stream of whole jobs, and the debug modes (in a private mount namespace).
#include <gtest/gtest.h>

#include <filesystem>
#include <fnmatch.h>

#include "command/stream_decoder.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

using test::CommandList;
using test::commandList;
using test::concat;
using test::FilterInvocation;
using test::FilterRun;
using test::TestPage;

// Runs the filter once with standard defaults: every field not set here keeps its FilterInvocation
// default. The raster and options are taken by value so they can be moved into the invocation.
FilterRun run(std::vector<uint8_t> raster, std::string options = "", bool sandbox = false) {
  FilterInvocation inv;
  inv.input = std::move(raster);
  inv.options = std::move(options);
  inv.sandbox = sandbox;
  return test::runFilterBinary(inv);
}

// A page of `height` lines whose pixel 0 of every line is black: threshold
// prints one dot per line.
TestPage dotPerLine(uint32_t width, uint32_t height) {
  // 255 is black and 0 is white. Pixel 0 becomes the top bit of the first byte, so a 64-pixel line
  // prints as the single byte 80: the seven zero bytes after it are not sent.
  return test::grayPage(width, height, [](uint32_t x, uint32_t) { return x == 0 ? 255 : 0; });
}

// Counts the commands that start with `prefix`. The match is on text, so "LF 1" also counts "LF
// 150", and "RASTER" counts rows of whatever length.
std::size_t countOf(const CommandList& list, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

TEST(FilterArguments, WrongCountGivesUsageAndStatus16) {
  // Five arguments are accepted, or six with a file; these lists have four and seven, one step
  // outside each end.
  for (std::vector<std::string> args : {std::vector<std::string>{"1", "u", "t", "1"},
                                        std::vector<std::string>{"1", "u", "t", "1", "", "f", "extra"}}) {
    FilterInvocation inv;
    inv.sandbox = false;
    inv.argvOverride = args;
    const FilterRun r = test::runFilterBinary(inv);
    EXPECT_EQ(r.status, 16);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, std::string("Usage: ") + VK208_FILTER_PATH + " job-id user title copies options [file]\n");
  }
}

TEST(FilterArguments, MissingInputFileGivesStatus16AfterAPause) {
  FilterInvocation inv;
  inv.sandbox = false;
  inv.argvOverride = std::vector<std::string>{"1", "u", "t", "1", "", "/nonexistent/input.ras"};
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 16);
  EXPECT_TRUE(r.out.empty());
  // Only a lower bound is checked, so a slow machine cannot fail the test, while a filter that
  // exits at once does.
  EXPECT_GE(r.seconds, 0.9);
}

TEST(FilterArguments, NamedFileAndStandardInputPrintTheSame) {
  // Pages of different height make the page boundary visible in the expected list.
  const std::vector<TestPage> pages = {dotPerLine(64, 3), dotPerLine(64, 2)};
  FilterInvocation inv;
  inv.sandbox = false;
  inv.options = "ZpHalftonePattern=ZpBinary";
  inv.input = test::writeRaster(pages);
  const FilterRun fromStdin = test::runFilterBinary(inv);
  // The same invocation is reused with this one switch changed, so a difference in output can only
  // come from the way the raster is read.
  inv.inputAsFile = true;
  const FilterRun fromFile = test::runFilterBinary(inv);
  EXPECT_EQ(fromStdin.status, 0);
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(fromStdin.out, fromFile.out);
  // LF 1 stands between lines but not after a page's last line, where the page feed takes over.
  // The setup appears once for both pages.
  EXPECT_EQ(commandList(fromFile.out),
            concat({test::letterSetup(), {"RASTER 1: 80", "LF 1", "RASTER 1: 80", "LF 1", "RASTER 1: 80", "PAGEFEED",
                                          "RASTER 1: 80", "LF 1", "RASTER 1: 80", "PAGEFEED"}}));
}

// Input that is no raster at all must not even cause a page feed, unlike a valid raster without
// pages, which does.
TEST(FilterInput, NoRasterFailsAndPrintsNothing) {
  EXPECT_EQ(run({}).status, 16);
  EXPECT_TRUE(run({}).out.empty());
  // 5000 bytes are more than the 4-byte sync word and the 1796-byte page header together, so the
  // content is what gets rejected, not a short read.
  const FilterRun garbage = run(std::vector<uint8_t>(5000, 'x'));
  EXPECT_EQ(garbage.status, 16);
  EXPECT_TRUE(garbage.out.empty());
}

TEST(FilterInput, RasterWithoutPagesSendsOnlyFeeds) {
  const std::vector<uint8_t> empty = test::writeRaster(std::span<const TestPage>());
  const FilterRun plain = run(empty);
  EXPECT_EQ(plain.status, 0);
  // The job setup is missing because it is sent with the first page header, and there is none
  // here.
  EXPECT_EQ(commandList(plain.out), (CommandList{"PAGEFEED"}));
  // The final feed uses a resolution that no page ever set.
  const FilterRun fed = run(empty, "ZpFormFeedMode=No ZpPaperFeed=2");
  EXPECT_EQ(fed.status, 0);
  // The first PAGEFEED is the one sent without options too. The final feed then multiplies its
  // units by a resolution of 0, giving LF 0, and adds its own PAGEFEED.
  EXPECT_EQ(commandList(fed.out), (CommandList{"PAGEFEED", "LF 0", "PAGEFEED"}));
}

TEST(FilterInput, RasterEndingInsideAPagePrintsTheLinesReadAndFails) {
  // CUPS_RASTER_WRITE stores the pixels uncompressed, which the byte arithmetic below relies on:
  // each line takes exactly 8 bytes.
  std::vector<uint8_t> raster = test::writeRaster(dotPerLine(8, 10), CUPS_RASTER_WRITE);
  // Of 80 pixel bytes 35 are cut, leaving 45: five whole lines and 5 bytes of the sixth.
  raster.resize(raster.size() - 4 * 8 - 3);  // four whole lines and part of the sixth are missing
  const FilterRun r = run(raster, "ZpHalftonePattern=ZpBinary");
  EXPECT_EQ(r.status, 16);
  const CommandList list = commandList(r.out);
  EXPECT_EQ(countOf(list, "RASTER"), 5U);
  // The page is closed with a page feed although the job fails, so the lines already printed do
  // not stay in the printer.
  EXPECT_EQ(list.back(), "PAGEFEED");
}

struct FeedCase {
  const char* name;
  const char* options;
  std::vector<unsigned> resolutions;  // one page each
  // What follows the last page's own PAGEFEED; empty when no final feed is expected.
  CommandList afterLastPage;
};

class FinalFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FinalFeed, FollowsTheFormFeedMode) {
  const FeedCase& c = GetParam();
  std::vector<TestPage> pages;
  for (unsigned dpi : c.resolutions) {
    // Blank pages send no raster or line feed, so each page adds exactly one PAGEFEED to the list.
    TestPage p = test::blankPage(64, 4);
    p.header.HWResolution[0] = p.header.HWResolution[1] = dpi;
    pages.push_back(p);
  }
  const FilterRun r = run(test::writeRaster(pages), c.options);
  ASSERT_EQ(r.status, 0);
  const CommandList list = commandList(r.out);
  // An assertion rather than an expectation: with a shorter list the iterators built below would
  // run past the end.
  ASSERT_GE(list.size(), 8 + c.resolutions.size());
  // Skips the 8 setup commands and one PAGEFEED per page; for three pages the tail starts at index
  // 11.
  const CommandList tail(list.begin() + 8 + static_cast<long>(c.resolutions.size()), list.end());
  EXPECT_EQ(tail, c.afterLastPage) << c.name;
  EXPECT_EQ(countOf(list, "PAGEFEED"), c.resolutions.size() + (c.afterLastPage.empty() ? 0 : 1));
}

// A feed unit is half an inch, and one LF moves at most 255 dots. Two units at 300 dpi are 300
// dots, sent as 255 + 45; one unit at 203 dpi is 101, rounded down. In the three-page case four
// units give 600 dots from the first page's 300 dpi, where the later 600 dpi would give 1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalFeed,
    ::testing::Values(FeedCase{"two units at 300 dpi", "ZpFormFeedMode=No ZpPaperFeed=2", {300},
                               {"LF 255", "LF 45", "PAGEFEED"}},
                      FeedCase{"one unit at 203 dpi", "ZpFormFeedMode=No ZpPaperFeed=1", {203}, {"LF 101", "PAGEFEED"}},
                      FeedCase{"first page's resolution", "ZpFormFeedMode=No ZpPaperFeed=4", {300, 600, 600},
                               {"LF 255", "LF 255", "LF 90", "PAGEFEED"}},
                      FeedCase{"continuous paper derives mode No", "media=ContinuousLetter ZpPaperFeed=1", {300},
                               {"LF 150", "PAGEFEED"}},
                      FeedCase{"fixed mode never feeds", "ZpFormFeedMode=Fixed ZpPaperFeed=4", {300}, {}},
                      FeedCase{"roll paper derives mode Fixed", "media=Roll80 ZpPaperFeed=4", {300}, {}},
                      FeedCase{"no feed chosen", "ZpFormFeedMode=No", {300}, {}}),
    [](const ::testing::TestParamInfo<FeedCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so spaces
        // and the apostrophe are replaced. The cast keeps a negative char from reaching isalnum,
        // which is undefined for it.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(FilterPages, BlankPageSendsNoCommandAndNegativePrintsEveryDot) {
  // 2477 dots need 310 bytes: 309 full ones and 5 bits of the last, which leaves 3 padding bits
  // for the negative case below.
  const TestPage blank = test::blankPage(2477, 3);
  EXPECT_EQ(commandList(run(test::writeRaster(blank)).out), concat({test::letterSetup(), {"PAGEFEED"}}));
  // Negative printing sets the padding bits of the last byte too.
  const std::string full = "RASTER 310: FF×310";
  EXPECT_EQ(commandList(run(test::writeRaster(blank), "ZpReversal=ON").out),
            concat({test::letterSetup(), {full, "LF 1", full, "LF 1", full, "PAGEFEED"}}));
}

TEST(FilterPages, MirrorPrintsTheHalftonesOwnDotOrder) {
  const TestPage page = test::grayPage(16, 1, [](uint32_t x, uint32_t) { return x == 0 ? 255 : 0; });
  const auto rowOf = [&](const char* options) {
    const CommandList list = commandList(run(test::writeRaster(page), options).out);
    // Drops the 8 setup commands, so the comparisons see just the row and its page feed.
    return CommandList(list.begin() + 8, list.end());
  };
  EXPECT_EQ(rowOf("ZpHalftonePattern=ZpBinary"), (CommandList{"RASTER 1: 80", "PAGEFEED"}));
  EXPECT_EQ(rowOf("ZpHalftonePattern=ZpBinary ZpMirror=OFF"), (CommandList{"RASTER 1: 80", "PAGEFEED"}));
  // Pixel 0 of 16 lands in the lowest bit of the second byte. The leading zero byte has to be sent
  // to keep the dot in place, so the row grows from one byte to two.
  EXPECT_EQ(rowOf("ZpHalftonePattern=ZpBinary ZpMirror=ON"), (CommandList{"RASTER 2: 00 01", "PAGEFEED"}));
}

TEST(FilterPages, UnsetOrUnknownHalftoneIsErrorDiffusion) {
  // A gradient of gray values from 0 to 238 makes the halftones differ. On a page of pure black
  // and white they could print alike, and the inequalities below would prove nothing.
  const TestPage page = test::grayPage(200, 40, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y); });
  const std::vector<uint8_t> raster = test::writeRaster(page);
  const FilterRun diffusion = run(raster, "ZpHalftonePattern=ZpErrorDiffusion");
  EXPECT_EQ(run(raster, "").out, diffusion.out);
  // An unknown halftone name does not fail the job; it prints like the default.
  EXPECT_EQ(run(raster, "ZpHalftonePattern=ZpStochastic").out, diffusion.out);
  EXPECT_NE(run(raster, "ZpHalftonePattern=ZpBinary").out, diffusion.out);
  EXPECT_NE(run(raster, "ZpHalftonePattern=ZpDither").out, diffusion.out);
}

TEST(FilterPages, LinesFromTheLengthCapOnAreDropped) {
  // The first height is exactly the cap and loses nothing; the second is 100 lines over. Both must
  // print the same number of lines and succeed.
  for (const uint32_t height : {29900U, 30000U}) {
    const FilterRun r = run(test::writeRaster(dotPerLine(8, height)), "ZpHalftonePattern=ZpBinary");
    ASSERT_EQ(r.status, 0);
    const CommandList list = commandList(r.out);
    EXPECT_EQ(countOf(list, "RASTER"), 29900U) << height;
    // One feed between each two of the 29900 lines. A feed for the 100 dropped lines, such as LF
    // 100, would match this prefix too and raise the count.
    EXPECT_EQ(countOf(list, "LF 1"), 29899U) << height;
    EXPECT_EQ(list.back(), "PAGEFEED");
  }
}

TEST(FilterPages, PagesWiderThanTheFirstAreHalftonedWhole) {
  // The error lines grow with the widest page; every row is encoded whole.
  std::vector<TestPage> pages = {
      test::grayPage(100, 20, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x); }),
      test::grayPage(8192, 20, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 7 + y) & 0xFF); })};
  const FilterRun r = run(test::writeRaster(pages));
  EXPECT_EQ(r.status, 0);
  const CommandList list = commandList(r.out);
  EXPECT_EQ(countOf(list, "ERROR"), 0U);
  EXPECT_EQ(countOf(list, "PAGEFEED"), 2U);
  // The wide page's dense rows go out as whole 1024-byte segments.
  std::size_t widest = 0;
  for (const DecodedCommand& c : decodeStream(r.out).commands) {
    if (c.kind == CommandKind::LeftMargin || c.kind == CommandKind::Raster) widest = std::max<std::size_t>(widest, c.value);
  }
  // 8192 dots are 1024 bytes, the widest row a page may have; the bad header cases below include
  // one that is a byte wider.
  EXPECT_EQ(widest, 1024U);
}

// Headers the encoder cannot read safely end the job where they stand.
struct BadHeaderCase {
  const char* name;
  // Changes the header and resizes the pixels to match it, so the raster can still be written and
  // the header alone is at fault.
  void (*spoil)(TestPage&);
};

class BadHeader : public ::testing::TestWithParam<BadHeaderCase> {};

TEST_P(BadHeader, EndsTheJobThereWithStatus16) {
  TestPage bad = dotPerLine(64, 4);
  GetParam().spoil(bad);
  // A good page on each side shows both halves of the rule: the page before the bad header is
  // printed, the one after it is not.
  const std::vector<TestPage> asSecond = {dotPerLine(64, 2), bad, dotPerLine(64, 2)};
  const FilterRun second = run(test::writeRaster(asSecond), "ZpHalftonePattern=ZpBinary ZpFormFeedMode=No ZpPaperFeed=1");
  EXPECT_EQ(second.status, 16);
  // The job fails, yet the final feed is still sent: one unit at 300 dpi is LF 150 with its own
  // PAGEFEED.
  EXPECT_EQ(commandList(second.out),
            concat({test::letterSetup(0, 0), {"RASTER 1: 80", "LF 1", "RASTER 1: 80", "PAGEFEED", "LF 150", "PAGEFEED"}}));
  const std::vector<TestPage> asFirst = {bad, dotPerLine(64, 2)};
  const FilterRun first = run(test::writeRaster(asFirst), "ZpHalftonePattern=ZpBinary");
  EXPECT_EQ(first.status, 16);
  // A bad first header is rejected before the job setup goes out, so the page feed stands alone.
  EXPECT_EQ(commandList(first.out), (CommandList{"PAGEFEED"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHeader,
                         ::testing::Values(BadHeaderCase{"sixteen_bits",
                                                         [](TestPage& p) {
                                                           // 64 pixels of 16 bits take 128 bytes a line, so the
                                                           // line length is consistent and only the depth is
                                                           // unsupported.
                                                           p.header.cupsBitsPerColor = p.header.cupsBitsPerPixel = 16;
                                                           p.header.cupsBytesPerLine = 128;
                                                           p.pixels.resize(128 * 4);
                                                         }},
                                           BadHeaderCase{"one_bit",
                                                         [](TestPage& p) {
                                                           p.header.cupsBitsPerColor = p.header.cupsBitsPerPixel = 1;
                                                           p.header.cupsBytesPerLine = 8;
                                                           p.pixels.resize(8 * 4);
                                                         }},
                                           BadHeaderCase{"short_lines",
                                                         [](TestPage& p) {
                                                           // 32 bytes cannot hold 64 pixels of 8 bits; reading
                                                           // the full width would run past the line.
                                                           p.header.cupsBytesPerLine = 32;
                                                           p.pixels.resize(32 * 4);
                                                         }},
                                           BadHeaderCase{"wider_than_a_segment",
                                                         [](TestPage& p) {
                                                           // 8200 dots make 1025 bytes, one more than a
                                                           // 1024-byte segment holds.
                                                           p.header.cupsWidth = p.header.cupsBytesPerLine = 8200;
                                                           p.pixels.resize(8200 * 4);
                                                         }}),
                         [](const ::testing::TestParamInfo<BadHeaderCase>& info) { return info.param.name; });

TEST(FilterOutput, AFailedStandardOutputFailsTheJob) {
  const std::vector<uint8_t> raster = test::writeRaster(dotPerLine(64, 20));
  FilterInvocation closed;
  closed.sandbox = false;
  closed.input = raster;
  closed.closeStdout = true;
  EXPECT_EQ(test::runFilterBinary(closed).status, 64);
  FilterInvocation full = closed;
  full.closeStdout = false;
  // /dev/full opens normally but fails each write with "no space left", so this covers a write
  // error, where the case above covers a descriptor that is not open.
  full.stdoutPath = "/dev/full";
  EXPECT_EQ(test::runFilterBinary(full).status, 64);
}

// --- debug modes, in the sandbox ------------------------------------------

std::vector<std::filesystem::path> filesMatching(const std::string& dir, const std::string& pattern) {
  std::vector<std::filesystem::path> found;
  // directory_iterator throws on a missing directory. Callers look in both debug directories
  // though often just one exists, so a missing one counts as empty.
  if (!std::filesystem::exists(dir)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (fnmatch(pattern.c_str(), entry.path().filename().c_str(), 0) == 0) found.push_back(entry.path());
  }
  return found;
}

struct DebugRun {
  FilterRun run;
  // Stays empty when no capture file was found; with several, the last one read wins.
  std::vector<uint8_t> capture;
  // One entry per log file, so comparing with {0} checks both that there is exactly one log and
  // that it is empty.
  std::vector<uintmax_t> statusLogSizes;
};

// Runs a fixed two-page job after creating `dirs`, which may name several directories separated by
// spaces. The input is the same for each call, so outputs of different modes can be compared byte
// for byte.
DebugRun runInDebugMode(const std::string& dirs, const std::string& jobId = "42") {
  test::TempDir exported;
  FilterInvocation inv;
  inv.jobId = jobId;
  inv.options = "ZpHalftonePattern=ZpDither";
  inv.input = test::writeRaster(std::vector<TestPage>{
      test::grayPage(300, 50, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x ^ y); }), dotPerLine(64, 3)});
  inv.setup = "mkdir -p " + dirs;
  inv.exportDir = exported.path();
  DebugRun d;
  d.run = test::runFilterBinary(inv);
  // Both directories are searched whatever was asked for, so a file written in the wrong mode
  // shows up in the result.
  for (const char* mode : {"DEBUG", "DEBUG_NOSEND"}) {
    const std::string dir = exported.file(std::string("vk208/") + mode);
    for (const auto& f : filesMatching(dir, "sendData_*_[0-9]*.prn")) d.capture = test::readFile(f.string());
    for (const auto& f : filesMatching(dir, "statuslog_*_[0-9]*.log")) d.statusLogSizes.push_back(std::filesystem::file_size(f));
  }
  return d;
}

TEST(DebugMode, CapturesExactlyThePrintedBytes) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const DebugRun d = runInDebugMode("/var/tmp/vk208/DEBUG");
  ASSERT_EQ(d.run.status, 0) << d.run.err;
  // Without this check two empty streams would pass as an exact capture.
  ASSERT_FALSE(d.run.out.empty());
  EXPECT_EQ(d.capture, d.run.out);
  EXPECT_EQ(d.statusLogSizes, std::vector<uintmax_t>{0});
}

TEST(DebugMode, WithoutSendingWithholdsEverythingFromThePrinter) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // A directory that selects no debug mode gives an ordinary run, whose printed bytes are the
  // reference for the withheld ones.
  const DebugRun normal = runInDebugMode("/var/tmp/vk208/NOTHING");
  const DebugRun d = runInDebugMode("/var/tmp/vk208/DEBUG_NOSEND");
  ASSERT_EQ(d.run.status, 0) << d.run.err;
  EXPECT_TRUE(d.run.out.empty());
  EXPECT_EQ(d.capture, normal.run.out);
  EXPECT_EQ(d.statusLogSizes, std::vector<uintmax_t>{0});
}

TEST(DebugMode, DebugWinsWhenBothDirectoriesExist) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const DebugRun d = runInDebugMode("/var/tmp/vk208/DEBUG /var/tmp/vk208/DEBUG_NOSEND");
  // Printed output is what tells the modes apart: DEBUG_NOSEND would have left it empty.
  EXPECT_FALSE(d.run.out.empty());
  EXPECT_EQ(d.capture, d.run.out);
}

TEST(DebugMode, AJobIdCannotLeaveTheDebugDirectory) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir exported;
  FilterInvocation inv;
  inv.jobId = "../../x/y";
  inv.input = test::writeRaster(dotPerLine(64, 3));
  inv.setup = "mkdir -p /var/tmp/vk208/DEBUG";
  inv.exportDir = exported.path();
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0);
  // Each dot and slash of the job id becomes an underscore: "../../x/y" turns into six
  // underscores, then x_y.
  EXPECT_EQ(filesMatching(exported.file("vk208/DEBUG"), "sendData_______x_y_[0-9]*.prn").size(), 1U);
  EXPECT_EQ(filesMatching(exported.file("vk208"), "*").size(), 1U);  // only DEBUG itself
}

TEST(DebugMode, APlantedLinkIsNotFollowed) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // The capture's name holds the clock tick of the start: links are planted
  // for every tick of the next few seconds.
  test::TempDir exported;
  FilterInvocation inv;
  inv.input = test::writeRaster(dotPerLine(64, 3));
  // The target exists and holds known text, so a write through any link would show. The link names
  // rely on the default job id 42 and run from the current tick through the 999 after it.
  inv.setup =
      "mkdir -p /var/tmp/vk208/DEBUG && echo keep > /var/tmp/vk208/target && "
      "t=$(python3 -c 'import os; print(int(os.times().elapsed * os.sysconf(\"SC_CLK_TCK\")))') && "
      "i=0; while [ $i -lt 1000 ]; do ln -s /var/tmp/vk208/target /var/tmp/vk208/DEBUG/sendData_42_$((t + i)).prn; "
      "i=$((i + 1)); done";
  inv.exportDir = exported.path();
  const FilterRun r = test::runFilterBinary(inv);
  // The capture file cannot be created, which ends the run before printing.
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.out.empty());
  // Still exactly the planted links: no capture was added under another tick.
  EXPECT_EQ(filesMatching(exported.file("vk208/DEBUG"), "sendData_42_[0-9]*.prn").size(), 1000U);
  EXPECT_EQ(test::readFile(exported.file("vk208/target")), (std::vector<uint8_t>{'k', 'e', 'e', 'p', '\n'}));
}

}  // namespace
}  // namespace vk208
