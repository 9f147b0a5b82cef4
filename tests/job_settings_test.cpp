// Job settings from job options and PPD defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "filter/job_settings.h"
#include "support/run_filter.h"
#include "support/stdout_capture.h"

namespace vk208 {
namespace {

using test::TempDir;

// Runs InitContextData on option strings and PPD defaults and compares the resulting job settings
// as a single line of text. Each case puts its options into an argument list, names a generated
// PPD in the PPD environment variable or clears it, and turns the context into text to match the
// table. That variable is shared by the whole process, so each test sets or clears it before
// creating a context. The last test covers the accessors and the release of the context.
std::string setting(bool isSet, int value) { return isSet ? std::to_string(value) : "-"; }

// Every setting in one line, unset ones as "-", so a table row says it all.
std::string describe(const JobCxt& c) {
  // A missing page size name is replaced, because appending a null pointer to a string is
  // undefined. Unset and zero stay distinct: "density=-" means nothing chose a density,
  // "density=0" means something chose 0.
  return std::string("page=") + (c.pageSizeName ? c.pageSizeName : "none") +
         " kind=" + setting(c.isSetPaperSizeType, c.paperSizeType) + " ff=" + setting(c.isSetFormFeed, c.formFeed) +
         " density=" + setting(c.isSetDensity, c.density) + " twoply=" + setting(c.isSetTwoPly, c.twoPly) +
         " feed=" + setting(c.isSetPaperFeed, c.paperFeed) + " perf=" + setting(c.isSetPerforated, c.perforated) +
         " halftone=" + setting(c.isSetHalftone, c.halftone) + " rev=" + setting(c.isSetReversal, c.reversal) +
         " mirror=" + setting(c.isSetMirror, c.mirror);
}

struct SettingsCase {
  const char* name;
  const char* options;
  std::vector<std::pair<std::string, std::string>> ppdDefaults;  // empty: no PPD at all
  const char* expected;
};

class JobSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(JobSettings, FollowOptionsThenPpdDefaults) {
  const SettingsCase& c = GetParam();
  TempDir dir;
  // The variable may already be set in the environment running the tests, so a case without
  // defaults has to remove it instead of leaving it alone.
  if (c.ppdDefaults.empty()) {
    unsetenv("PPD");
  } else {
    // setenv copies the value, so the temporary path string may go away at the end of the
    // statement.
    setenv("PPD", test::writeTestPpd(dir.path(), c.ppdDefaults).c_str(), 1);
  }
  // The argument list needs a writable char pointer, so the literal is copied into a string that
  // lives until the test ends.
  std::string options = c.options;
  // These are the arguments CUPS gives a filter: program name, job id, user, title, copies and
  // options. The closing null is not counted in the 6 passed below.
  char* argv[] = {const_cast<char*>("rastertovk208"), const_cast<char*>("42"), const_cast<char*>("u"),
                  const_cast<char*>("t"), const_cast<char*>("1"), options.data(), nullptr};
  JobCxtHolder cxt;
  ASSERT_EQ(InitContextData(6, argv, 0, &cxt), kStatusOk);
  ASSERT_TRUE(cxt);
  EXPECT_EQ(describe(*cxt), c.expected) << c.name;
  unsetenv("PPD");
}

// Each value here differs from what the "job options override every PPD default" case asks for,
// for example density 5 against 3 and A4 against Letter. That way the result shows which source
// won. When changing one side, keep the two different.
const std::vector<std::pair<std::string, std::string>> kPrinterDefaults = {
    {"ZpDensity", "5"},  {"ZpMedia", "Disable"}, {"ZpPaperFeed", "None"},       {"ZpPerforated", "OFF"},
    {"ZpHalftonePattern", "ZpErrorDiffusion"},   {"ZpReversal", "OFF"},         {"ZpMirror", "OFF"},
    {"PageSize", "A4"}};

// The form feed follows from the paper kind unless an option sets it: kind 0 gives 0, kinds 1, 2
// and 5 give 1, kind 3 gives 2 and kind 4 gives 3. Density is treated differently by source. A job
// option that matches no known choice becomes 6, even "05", whereas a PPD value is read as a
// number and limited, so 12 becomes 10 and "High" becomes 0. Without a PPD, settings that no
// option names stay unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobSettings,
    ::testing::Values(
        SettingsCase{"continuous media", "media=ContinuousLetter", {},
                     "page=Infinite kind=0 ff=0 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"roll with no size word", "media=Roll80", {},
                     "page=Letter kind=2 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"custom size", "media=Custom.200x300", {},
                     "page=Custom kind=5 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"retract letter", "media=RetractLetter", {},
                     "page=Letter kind=4 ff=3 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"perforated A4", "media=PerfA4", {},
                     "page=A4 kind=3 ff=2 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"legal", "media=Legal", {},
                     "page=Legal kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"paper kind option wins over media", "media=Letter ZpPaperSizeType=ZpPerforatedSize", {},
                     "page=Letter kind=3 ff=2 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"explicit form feed mode wins", "media=PerfA4 ZpFormFeedMode=Fixed", {},
                     "page=A4 kind=3 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"unknown paper kind is cut", "media=Roll80 ZpPaperSizeType=ZpWhatever", {},
                     "page=Letter kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"cut paper on continuous media name", "media=ContinuousLetter ZpPaperSizeType=ZpCutSize", {},
                     "page=Infinite kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"unknown form feed mode is No, set", "ZpFormFeedMode=Sometimes", {},
                     "page=Letter kind=1 ff=0 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"density job choices", "ZpDensity=10", {},
                     "page=Letter kind=1 ff=1 density=10 twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"density 11 is 6", "ZpDensity=11", {},
                     "page=Letter kind=1 ff=1 density=6 twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"density 05 is 6", "ZpDensity=05", {},
                     "page=Letter kind=1 ff=1 density=6 twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"PPD density 12 is clamped to 10", "", {{"ZpDensity", "12"}},
                     "page=Letter kind=1 ff=1 density=10 twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"PPD density without digits is 0", "", {{"ZpDensity", "High"}},
                     "page=Letter kind=1 ff=1 density=0 twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"unknown halftone is set to 0", "ZpHalftonePattern=ZpStochastic", {},
                     "page=Letter kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=0 rev=- mirror=-"},
        SettingsCase{"PPD mirror on, reversal off", "", {{"ZpMirror", "ON"}, {"ZpReversal", "OFF"}},
                     "page=Letter kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=0 mirror=1"},
        SettingsCase{"job options override every PPD default",
                     "media=Letter ZpDensity=3 ZpMedia=Enable ZpPaperFeed=2 ZpPerforated=ON "
                     "ZpHalftonePattern=ZpDither ZpReversal=ON ZpMirror=ON",
                     kPrinterDefaults,
                     "page=Letter kind=1 ff=1 density=3 twoply=1 feed=2 perf=1 halftone=2 rev=1 mirror=1"},
        // Without "media" the page size comes from PageSize, then from the
        // PPD's default page size.
        SettingsCase{"PageSize option names the paper", "PageSize=PerfA4", {},
                     "page=A4 kind=3 ff=2 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"},
        SettingsCase{"PPD default page size", "ZpDensity=1", kPrinterDefaults,
                     "page=A4 kind=1 ff=1 density=1 twoply=0 feed=0 perf=0 halftone=3 rev=0 mirror=0"},
        // Options that parse to nothing get the same PPD defaults as any job.
        SettingsCase{"empty options still read the PPD", "", kPrinterDefaults,
                     "page=A4 kind=1 ff=1 density=5 twoply=0 feed=0 perf=0 halftone=3 rev=0 mirror=0"},
        SettingsCase{"no options, no PPD", "", {},
                     "page=Letter kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
      // Test names may hold only letters, digits and underscores, so "density 11 is 6" becomes
      // density_11_is_6. Case names must remain distinct after this replacement, since duplicate
      // test names are rejected.
      std::string name = info.param.name;
      for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char can have, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(JobSettingsPpd, MissingOrUnreadablePpdLeavesOnlyDerivedSettings) {
  TempDir dir;
  // Three ways to have no usable PPD: a path that does not exist, a directory, and a device that
  // reads as an empty file.
  for (const std::string& ppd : {dir.file("missing.ppd"), dir.path(), std::string("/dev/null")}) {
    setenv("PPD", ppd.c_str(), 1);
    // An array, not a pointer to a literal, so the text is writable, and each round starts with a
    // fresh copy.
    char options[] = "media=Letter";
    char* argv[] = {const_cast<char*>("f"), const_cast<char*>("1"), const_cast<char*>("u"),
                    const_cast<char*>("t"), const_cast<char*>("1"), options, nullptr};
    JobCxtHolder cxt;
    // An unusable PPD is not an error: the context is still created, only without its ppd.
    ASSERT_EQ(InitContextData(6, argv, 0, &cxt), kStatusOk) << ppd;
    EXPECT_FALSE(cxt->ppd) << ppd;
    // Page size, paper kind and form feed come from the media option alone; everything a PPD could
    // have supplied stays unset.
    EXPECT_EQ(describe(*cxt), "page=Letter kind=1 ff=1 density=- twoply=- feed=- perf=- halftone=- rev=- mirror=-");
  }
  unsetenv("PPD");
}

TEST(JobSettingsAccessors, AnswerOnlyForSetSettingsAndLeaveTheDefault) {
  unsetenv("PPD");
  char options[] = "ZpMirror=ON";
  char* argv[] = {const_cast<char*>("f"), const_cast<char*>("7"), const_cast<char*>("u"),
                  const_cast<char*>("t"), const_cast<char*>("1"), options, nullptr};
  JobCxtHolder cxt;
  // The third argument is the raster descriptor that jobCxtGetRasterFd gives back below; 5 tells
  // it apart from the 0 used in the other tests.
  ASSERT_EQ(InitContextData(6, argv, 5, &cxt), kStatusOk);
  // 9 is neither of the two values the setting can take, so the check after the call shows whether
  // the accessor wrote anything.
  uint8_t mirror = 9;
  EXPECT_TRUE(jobCxtGetMirror(cxt.get(), &mirror));
  EXPECT_EQ(mirror, 1);
  uint8_t reversal = 9;
  // The option string names only the mirror, and there is no PPD, so reversal is unset. The
  // accessor returns false and leaves the caller's value alone, which lets callers load their
  // default first.
  EXPECT_FALSE(jobCxtGetReversal(cxt.get(), &reversal));
  EXPECT_EQ(reversal, 9);
  int halftone = 7;
  EXPECT_FALSE(jobCxtGetHalftone(cxt.get(), &halftone));
  EXPECT_EQ(halftone, 7);
  int fd = -1;
  EXPECT_TRUE(jobCxtGetRasterFd(cxt.get(), &fd));
  EXPECT_EQ(fd, 5);
  uint8_t rasterEnd = 9;
  EXPECT_FALSE(jobCxtGetIsRasterEnd(cxt.get(), &rasterEnd));  // no job started yet
  // A missing context or a missing result pointer gives the same false as an unset setting, so
  // callers cannot tell these apart.
  EXPECT_FALSE(jobCxtGetMirror(nullptr, &mirror));
  EXPECT_FALSE(jobCxtGetMirror(cxt.get(), nullptr));

  EXPECT_EQ(InitContextData(6, argv, 0, nullptr), kStatusMissingArgument);
  // A null pointer to the holder is an error, while a holder that is merely empty is not, as the
  // last call shows.
  EXPECT_EQ(TermContextData(nullptr), kStatusMissingArgument);
  // Releasing also empties the holder, which is what makes the second call harmless.
  EXPECT_EQ(TermContextData(&cxt), kStatusOk);
  EXPECT_FALSE(cxt);
  EXPECT_EQ(TermContextData(&cxt), kStatusOk);  // nothing left to release
}

}  // namespace
}  // namespace vk208
