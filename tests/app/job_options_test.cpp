// How a job's IPP attributes become the filter's page size and options,
// checked without a server: a table of requests and the exact argv[5] the
// filter gets for each.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/job_options.h"

namespace vk208::app {
namespace {

// What follows media=... when a request sets no quality, darkness or vendor value. The leading
// space lets a case append it straight to its media option. Options are compared as one string, so
// their order counts. ZpFormFeedMode is absent here because it appears once the job or the printer
// sets it.
constexpr const char* kUntouched =
    " ZpHalftonePattern=ZpErrorDiffusion ZpDensity=5 ZpMedia=Disable ZpPaperFeed=None ZpPerforated=OFF "
    "ZpReversal=OFF ZpMirror=OFF";

// The name becomes part of the gtest name, so it must be unique in the table and made of letters,
// digits and underscores.
struct MappingCase {
  const char* name;
  JobRequest job;
  std::string page_size;
  std::string options;
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

// The base request that the cases vary. Width and length are in hundredths of a millimetre, 2540
// to the inch: 8.5 in is 21590 and 11 in is 27940.
JobRequest letter() {
  JobRequest j;
  j.media_size = "na_letter_8.5x11in";
  j.media_width = 21590;
  j.media_length = 27940;
  j.media_type = "stationery";
  return j;
}

// Takes the request by value, so the change touches a copy and a case can be written inside the
// table's initializer.
JobRequest with(JobRequest j, auto&& change) {
  change(j);
  return j;
}

const MappingCase kCases[] = {
    {"Untouched", letter(), "Letter", std::string{"media=Letter"} + kUntouched},
    {"A4Legal", with(letter(), [](JobRequest& j) { j.media_size = "iso_a4_210x297mm"; }), "A4",
     std::string{"media=A4"} + kUntouched},
    {"PerforatedRoll", with(letter(), [](JobRequest& j) { j.media_type = "perforated-roll"; }), "PerfLetter",
     std::string{"media=PerfLetter"} + kUntouched},
    {"ContinuousA4HasNoOwnSize",
     with(letter(),
          [](JobRequest& j) {
            // The sheet's name stays A4, and the endless paper shows as ZpPaperSizeType right
            // after media.
            j.media_size = "iso_a4_210x297mm";
            j.media_type = "continuous";
          }),
     "A4", std::string{"media=A4 ZpPaperSizeType=ZpInfiniteSize"} + kUntouched},
    {"CustomSizeInPoints",
     with(letter(),
          [](JobRequest& j) {
            j.media_size = "custom_4x6in";
            // In points, 72 to the inch: 10160 / 2540 * 72 = 288 and 15240 / 2540 * 72 = 432.
            j.media_width = 10160;
            j.media_length = 15240;
          }),
     "Custom.288x432", std::string{"media=Custom.288x432"} + kUntouched},
    {"DraftIsThreshold", with(letter(), [](JobRequest& j) { j.print_quality = 3; }), "Letter",
     "media=Letter ZpHalftonePattern=ZpBinary ZpDensity=5 ZpMedia=Disable ZpPaperFeed=None ZpPerforated=OFF "
     "ZpReversal=OFF ZpMirror=OFF"},
    // Normal follows the printer's halftone; high is error diffusion whatever it is.
    {"NormalIsThePrintersHalftone",
     with(letter(), [](JobRequest& j) { j.vendor_defaults = {{"vk208-halftone", "dither"}}; }), "Letter",
     "media=Letter ZpHalftonePattern=ZpDither ZpDensity=5 ZpMedia=Disable ZpPaperFeed=None ZpPerforated=OFF "
     "ZpReversal=OFF ZpMirror=OFF"},
    {"HighIgnoresThePrintersHalftone",
     with(letter(),
          [](JobRequest& j) {
            j.print_quality = 5;
            j.vendor_defaults = {{"vk208-halftone", "threshold"}};
          }),
     "Letter", std::string{"media=Letter"} + kUntouched},
    {"JobValueBeatsPrinterDefault",
     with(letter(),
          [](JobRequest& j) {
            // Mirror and paper feed are set in both places with different values, so OFF and 1 in
            // the result prove that the job wins. The other three come from the defaults alone:
            // negative gives ZpReversal=ON, form feed End, and two-ply ZpMedia=Enable.
            j.vendor = {{"vk208-mirror", "false"}, {"vk208-paper-feed", "1"}};
            j.vendor_defaults = {{"vk208-mirror", "true"}, {"vk208-paper-feed", "3"}, {"vk208-negative", "true"},
                                 {"vk208-form-feed-mode", "end"}, {"vk208-two-ply", "true"}};
          }),
     "Letter",
     "media=Letter ZpHalftonePattern=ZpErrorDiffusion ZpDensity=5 ZpMedia=Enable ZpFormFeedMode=End "
     "ZpPaperFeed=1 ZpPerforated=OFF ZpReversal=ON ZpMirror=OFF"},
    {"DarknessRoundsAndClamps",
     with(letter(),
          [](JobRequest& j) {
            // 100 + 40 is 140, which would be density 14; the result stops at 10.
            j.darkness_configured = 100;
            j.print_darkness = 40;
          }),
     "Letter",
     "media=Letter ZpHalftonePattern=ZpErrorDiffusion ZpDensity=10 ZpMedia=Disable ZpPaperFeed=None "
     "ZpPerforated=OFF ZpReversal=OFF ZpMirror=OFF"},
    {"OutOfRangePaperFeedIsNone",
     with(letter(), [](JobRequest& j) { j.vendor = {{"vk208-paper-feed", "7"}}; }), "Letter",
     std::string{"media=Letter"} + kUntouched},
};

class JobMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(JobMapping, GivesTheFilterItsOptions) {
  const MappingCase& c = GetParam();
  const FilterRequest got = filterRequest(c.job);
  EXPECT_EQ(got.page_size, c.page_size);
  EXPECT_EQ(got.options, c.options);
}

INSTANTIATE_TEST_SUITE_P(Requests, JobMapping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// Every page size of the paper table is reached by its sheet's IPP name and
// its kind's media-type, and no other size is.
TEST(JobMapping, ReachesEveryPageSizeOfThePaperTable) {
  // The request holds just a size and a media type. Two table entries with the same sheet and kind
  // but different PPD names would fail here.
  for (const PaperSize& size : kPaperSizes) {
    JobRequest job;
    job.media_size = size.ippName;
    for (const PaperKindName& kind : kPaperKinds) {
      if (kind.kind == size.kind) job.media_type = kind.ippMediaType;
    }
    EXPECT_EQ(filterRequest(job).page_size, size.ppdName) << job.media_size << " " << job.media_type;
  }
}

// Configured darkness and the job's offset are added, divided by ten and rounded: 80 - 25 = 55
// gives 5.5, so 6. Sums outside 0 to 100 stop at the ends: -100 gives 0 and 200 gives 10.
TEST(JobMapping, DensityHalvesRoundUp) {
  EXPECT_EQ(densityFor(50, 0), 5);
  EXPECT_EQ(densityFor(80, -25), 6);
  EXPECT_EQ(densityFor(0, -100), 0);
  EXPECT_EQ(densityFor(100, 100), 10);
}

}  // namespace
}  // namespace vk208::app
