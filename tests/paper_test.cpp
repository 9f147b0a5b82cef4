// The paper table against the PPD it describes, and against the two readers
// of media names: the filter's job settings and the printer's job setup.
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/cups_handles.h"
#include "base/job_vocabulary.h"
#include "base/paper.h"
#include "command/stream_decoder.h"
#include "filter/job_commands.h"
#include "filter/job_settings.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/stdout_capture.h"

namespace vk208 {
namespace {

const std::string kPpdPath = std::string(VK208_SOURCE_DIR) + "/ppd/vk208.ppd";

double points(uint32_t hundredths) { return hundredths / 100.0; }

TEST(PaperTable, IsThePpdsPageSizes) {
  const PpdHandle ppd{ppdOpenFile(kPpdPath.c_str())};
  ASSERT_NE(ppd, nullptr);
  std::size_t row = 0;
  for (int k = 0; k < ppd->num_sizes; ++k) {
    const ppd_size_t& size = ppd->sizes[k];
    if (std::string(size.name) == "Custom") continue;  // the custom range, below
    ASSERT_LT(row, kPaperSizes.size()) << size.name << " is not in the table";
    const PaperSize& expected = kPaperSizes[row++];
    SCOPED_TRACE(size.name);
    // In the PPD's order, so the table lists what print dialogs list.
    EXPECT_EQ(expected.ppdName, size.name);
    EXPECT_NEAR(size.width, points(expected.width), 0.005);
    EXPECT_NEAR(size.length, points(expected.length), 0.005);
    EXPECT_NEAR(size.left, points(expected.left), 0.005);
    EXPECT_NEAR(size.bottom, points(expected.bottom), 0.005);
    EXPECT_NEAR(size.right, points(expected.right), 0.005);
    EXPECT_NEAR(size.top, points(expected.top), 0.005);
  }
  EXPECT_EQ(row, kPaperSizes.size());
  EXPECT_STREQ(ppdFindOption(ppd.get(), "PageSize")->defchoice, kDefaultPaper.ppdName.data());

  ASSERT_NE(ppd->variable_sizes, 0);
  EXPECT_EQ(ppd->custom_min[0], kCustomMinPoints);
  EXPECT_EQ(ppd->custom_min[1], kCustomMinPoints);
  EXPECT_EQ(ppd->custom_max[0], kCustomMaxWidthPoints);
  EXPECT_EQ(ppd->custom_max[1], kCustomMaxLengthPoints);
}

TEST(PaperTable, IppNamesAreTheSheetsAndTheCustomRange) {
  for (const PaperSize& size : kPaperSizes) {
    const pwg_media_t* media = pwgMediaForPWG(size.ippName.data());
    ASSERT_NE(media, nullptr) << size.ppdName;
    // PWG sizes are exact in millimetres, PPD sizes in whole points.
    EXPECT_NEAR(media->width * 72.0 / 2540.0, points(size.width), 1.0) << size.ppdName;
    EXPECT_NEAR(media->length * 72.0 / 2540.0, points(size.length), 1.0) << size.ppdName;
  }
  // Custom names are parsed into one static record: each is read at once.
  const pwg_media_t* least = pwgMediaForPWG(kCustomMinIpp.data());
  ASSERT_NE(least, nullptr);
  EXPECT_EQ(std::lround(least->width * 72.0 / 2540.0), kCustomMinPoints);
  EXPECT_EQ(std::lround(least->length * 72.0 / 2540.0), kCustomMinPoints);
  const pwg_media_t* most = pwgMediaForPWG(kCustomMaxIpp.data());
  ASSERT_NE(most, nullptr);
  EXPECT_EQ(std::lround(most->width * 72.0 / 2540.0), kCustomMaxWidthPoints);
  EXPECT_EQ(std::lround(most->length * 72.0 / 2540.0), kCustomMaxLengthPoints);
}

// Every option of the vocabulary is a PPD option with exactly the table's
// choices, in the PPD's order, so a choice the filter parses or the app sends
// is one a print dialog offers.
TEST(JobVocabulary, IsThePpdsOptions) {
  const PpdHandle ppd{ppdOpenFile(kPpdPath.c_str())};
  ASSERT_NE(ppd, nullptr);
  for (const JobOption& option : kJobOptions) {
    SCOPED_TRACE(std::string{option.ppd});
    const ppd_option_t* found = ppdFindOption(ppd.get(), option.ppd.data());
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(static_cast<std::size_t>(found->num_choices), option.choices.size());
    for (std::size_t c = 0; c < option.choices.size(); ++c) {
      EXPECT_EQ(option.choices[c].ppd, std::string_view{found->choices[c].choice});
    }
  }
}

// Each page size of the PPD, given as the job's media, is read as the
// table's paper kind and sheet, and the printer is told the sheet's width
// and length (or roll length).
TEST(PaperTable, IsHowTheFilterReadsEveryPageSize) {
  ::unsetenv("PPD");
  for (const PaperSize& size : kPaperSizes) {
    SCOPED_TRACE(size.ppdName);
    const std::string options = "media=" + std::string(size.ppdName);
    std::string args[] = {"rastertovk208", "1", "user", "title", "1", options};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), args[5].data(),
                    nullptr};
    JobCxtHolder cxt;
    ASSERT_EQ(InitContextData(6, argv, -1, &cxt), kStatusOk);
    EXPECT_EQ(cxt->paperSizeType, size.kind);
    ASSERT_NE(cxt->pageSizeName, nullptr);
    EXPECT_EQ(size.sheet, cxt->pageSizeName);

    const Sheet* sheet = sheetNamed(size.sheet);
    ASSERT_NE(sheet, nullptr);
    test::StdoutCapture out;
    // A header of another size: the sheet's own numbers must win.
    ASSERT_EQ(cmdJobStart(cxt.get(), test::grayHeader(800, 1200)), kStatusOk);
    const test::CommandList commands = test::commandList(out.finish());
    ASSERT_GE(commands.size(), 2U);
    EXPECT_EQ(commands[commands.size() - 2], "WIDTH " + std::to_string(sheet->lineDots >> 3));
    const bool sheetLength = size.kind == kPaperCut || size.kind == kPaperRoll || size.kind == kPaperPerforated;
    const std::string length = sheetLength ? "LENGTH " + std::to_string(sheet->lengthLines != 0 ? sheet->lengthLines : 1200)
                                           : (sheet->endless ? "ROLL 65535" : "ROLL 1200");
    EXPECT_EQ(commands.back(), length);
  }
}

}  // namespace
}  // namespace vk208
