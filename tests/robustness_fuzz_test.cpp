// The inputs the fuzzers found faults with, and their seed corpus, replayed
// through the filter binary: each ends with a definite status, a whole
// printer stream, within a time and memory bound. The raster target's job
// options come from an input's last byte, as in the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "command/stream_decoder.h"
#include "fuzz/raster_job_options.h"
#include "support/command_list.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

using test::CommandList;
using test::commandList;
using test::FilterInvocation;
using test::FilterRun;

const std::string kFuzzDir = VK208_SOURCE_DIR "/tests/fuzz";

std::vector<std::filesystem::path> filesIn(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

FilterRun replay(const std::vector<uint8_t>& input) {
  FilterInvocation inv;
  inv.sandbox = false;
  inv.input = input;
  inv.options = fuzz::rasterJobOptions(input);
  inv.timeoutSeconds = 60;
  return test::runFilterBinary(inv);
}

// Whatever the input, the printer gets whole commands and ends at a page
// boundary, or gets nothing at all.
void expectAWholeJob(const FilterRun& r) {
  EXPECT_TRUE(r.status == 0 || r.status == 16) << r.status;
  const DecodedStream decoded = decodeStream(r.out);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  if (!decoded.commands.empty()) {
    EXPECT_EQ(decoded.commands.back().kind, CommandKind::PageFeed);
  }
  // Under the sanitizers the allocator's quarantine alone may take 256 MiB.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(r.seconds, 10.0);
  EXPECT_LE(r.maxRssKiB, 256L * 1024);
#endif
}

// Both folders are in the repository (the corpus written by
// fuzz_make_corpus, the regressions kept by hand): one that is missing or
// empty would leave this test nothing to replay, and it would pass.
TEST(FuzzRegressions, RasterInputsEndAsWholeJobs) {
  for (const std::string sub : {"/regressions/raster_job", "/corpus/raster_job"}) {
    const std::string dir = kFuzzDir + sub;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing: the inputs to replay are not there";
    const std::vector<std::filesystem::path> files = filesIn(dir);
    ASSERT_FALSE(files.empty()) << dir << " holds no inputs to replay";
    for (const auto& file : files) {
      SCOPED_TRACE(file.filename().string());
      expectAWholeJob(replay(test::readFile(file.string())));
    }
  }
}

TEST(FuzzRegressions, AnAbsurdResolutionIsRefusedNotFedOut) {
  // An Apple raster page of 1853189960 dpi with four units of paper feed
  // after the job: counted at that resolution, the feed was 58 MB of line
  // feeds (17 million commands, miles of paper).
  const std::vector<uint8_t> input =
      test::readFile(kFuzzDir + "/regressions/raster_job/apple_raster_resolution_of_1853189960_with_paper_feed");
  ASSERT_EQ(std::string(fuzz::rasterJobOptions(input)), "ZpFormFeedMode=No ZpPaperFeed=4");
  const FilterRun r = replay(input);
  EXPECT_EQ(r.status, 16);
  // No page was printed, so the final feed has no resolution to count in.
  EXPECT_EQ(commandList(r.out), (CommandList{"PAGEFEED", "LF 0", "PAGEFEED"}));
  EXPECT_LE(r.seconds, 10.0);
}

}  // namespace
}  // namespace vk208
