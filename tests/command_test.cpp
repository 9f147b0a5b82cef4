// Command bytes, the job setup sequence, and the single path to standard
// output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "command/framing.h"
#include "command/job_setup.h"
#include "command/stream_decoder.h"
#include "filter/job_commands.h"
#include "filter/lifecycle.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/stdout_capture.h"

namespace vk208 {
namespace {

using test::CommandList;
using test::commandList;
using test::StdoutCapture;

// 2456 is 0x0998 and travels as 98 09. 70000 is 0x11170; dropping the top bit leaves 0x1170, or
// 4464. A line feed has a single parameter byte, which is why longer feeds need several commands.
TEST(PageCommands, CarryTheirParametersLowByteFirst) {
  JobCxt cxt;
  StdoutCapture out;
  cmdLinefeed(&cxt, 0);
  cmdLinefeed(&cxt, 255);
  cmdMargin(&cxt, 2456);
  cmdMargin(&cxt, 0);
  cmdMargin(&cxt, 70000);  // only the low 16 bits travel
  cmdPagefeed(&cxt);
  const std::vector<uint8_t> bytes = out.finish();
  const std::vector<uint8_t> expected = {0x1B, 0x7E, 0x4A, 0x00, 0x1B, 0x7E, 0x4A, 0xFF, 0x1B, 0x7E, 0x24,
                                         0x98, 0x09, 0x1B, 0x7E, 0x24, 0x00, 0x00, 0x1B, 0x7E, 0x24, 0x70,
                                         0x11, 0x1B, 0x7E, 0x0C};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(commandList(bytes),
            (CommandList{"LF 0", "LF 255", "MARGIN 2456", "MARGIN 0", "MARGIN 4464", "PAGEFEED"}));
}

TEST(PageCommands, RasterCarriesItsLengthAndData) {
  JobCxt cxt;
  std::vector<uint8_t> data(1024, 0xAA);
  data[0] = 0x80;
  StdoutCapture out;
  EXPECT_EQ(cmdRaster(&cxt, data.data(), 1024), kStatusOk);
  EXPECT_EQ(cmdRaster(&cxt, data.data(), 1), kStatusOk);
  const std::vector<uint8_t> bytes = out.finish();
  // Each raster has a 5-byte header: 1024 + 5, then 1 + 5. The length 1024 is 0x0400, hence 00 04
  // in the header.
  ASSERT_EQ(bytes.size(), 1029U + 6U);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{0x1B, 0x7E, 0x2A, 0x00, 0x04}));
  EXPECT_EQ(commandList(bytes), (CommandList{"RASTER 1024: 80 AA×1023", "RASTER 1: 80"}));
}

// Both a null context and a zero length must be refused before a byte is written; a header alone
// would already upset the printer stream.
TEST(PageCommands, MissingContextOrEmptyRasterSendsNothing) {
  JobCxt cxt;
  const uint8_t byte = 0xFF;
  StdoutCapture out;
  EXPECT_EQ(cmdPagefeed(nullptr), kStatusMissingArgument);
  EXPECT_EQ(cmdLinefeed(nullptr, 1), kStatusMissingArgument);
  EXPECT_EQ(cmdMargin(nullptr, 8), kStatusMissingArgument);
  EXPECT_EQ(cmdRaster(nullptr, &byte, 1), kStatusMissingArgument);
  EXPECT_EQ(cmdRaster(&cxt, &byte, 0), kStatusMissingArgument);
  EXPECT_EQ(cmdJobStart(nullptr, {}), kStatusMissingArgument);
  EXPECT_TRUE(out.finish().empty());
}

TEST(PageCommands, EachCommandIsOneWholeWritePerDestination) {
  // A second destination receives the same whole commands; standard output
  // gets exactly the same bytes.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int out = STDOUT_FILENO;
  // The list holds pointers to descriptors and ends with a null pointer, which the senders need to
  // find its end.
  const int* const list[] = {&out, &pipeFds[1], nullptr};
  StdoutCapture capture;
  cmdLeftMarginSend(list, 80);
  const uint8_t data[2] = {0x0F, 0xF0};
  cmdRasterDCLSend(list, data, 2);
  const std::vector<uint8_t> bytes = capture.finish();
  // With the write end closed, the read below returns end of file instead of blocking if nothing
  // was sent. The two commands total 5 + 7 = 12 bytes, which fit in the pipe without a reader and
  // in the 64-byte buffer.
  close(pipeFds[1]);
  std::vector<uint8_t> second(64);
  const ssize_t n = read(pipeFds[0], second.data(), second.size());
  close(pipeFds[0]);
  second.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(bytes, second);
  EXPECT_EQ(commandList(bytes), (CommandList{"MARGIN 80", "RASTER 2: 0F F0"}));
}

// The paper kind decides between ROLL and LENGTH, while the page name selects the width and any
// fixed sheet length. Width and height are the header's size in dots and matter where the name or
// kind gives no value of its own.
struct SetupCase {
  const char* name;
  int paperSizeType;
  const char* pageSizeName;
  int density;
  uint8_t twoPly;
  uint8_t perforated;
  int formFeed;
  uint32_t width;
  uint32_t height;
  CommandList tail;  // the last two commands: media width and length
};

class JobSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(JobSetup, SendsTheEightCommands) {
  const SetupCase& c = GetParam();
  JobCxt cxt;
  cxt.paperSizeType = c.paperSizeType;
  cxt.pageSizeName = c.pageSizeName;
  cxt.density = c.density;
  cxt.twoPly = c.twoPly;
  cxt.perforated = c.perforated;
  cxt.formFeed = c.formFeed;
  StdoutCapture out;
  ASSERT_EQ(cmdJobStart(&cxt, test::grayHeader(c.width, c.height)), kStatusOk);
  const std::vector<uint8_t> bytes = out.finish();
  // 700 NUL bytes and 30 bytes of commands. The decoder reports the NUL run as one entry, so seven
  // commands follow it to make eight. The size is the same in every case because values only
  // change parameter bytes.
  ASSERT_EQ(bytes.size(), 730U);
  const CommandList list = commandList(bytes);
  ASSERT_EQ(list.size(), 8U);
  EXPECT_EQ(CommandList(list.end() - 2, list.end()), c.tail) << c.name;
}

// Letter, A4 and Legal have fixed lengths when sent as LENGTH, but the same Letter name gives the
// page height when the kind leads to ROLL. An unknown name falls back to the header: 2000 dots / 8
// = 250 bytes wide. Heights are cut to 16 bits, so 70000 becomes 4464.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobSetup,
    ::testing::Values(
        SetupCase{"continuous", kPaperInfinite, "Infinite", 5, 0, 0, 0, 2480, 3300, {"WIDTH 308", "ROLL 65535"}},
        SetupCase{"roll letter has a sheet length", kPaperRoll, "Letter", 5, 0, 0, 1, 2480, 3300,
                  {"WIDTH 308", "LENGTH 3200"}},
        SetupCase{"perforated A4", kPaperPerforated, "A4", 5, 0, 0, 2, 2480, 3508, {"WIDTH 300", "LENGTH 3300"}},
        SetupCase{"legal", kPaperCut, "Legal", 5, 0, 0, 1, 2480, 4200, {"WIDTH 308", "LENGTH 4100"}},
        SetupCase{"retract letter takes the page height", kPaperRetract, "Letter", 5, 0, 0, 3, 2480, 3300,
                  {"WIDTH 308", "ROLL 3300"}},
        SetupCase{"retract keeps only 16 bits of the height", kPaperRetract, "Letter", 5, 0, 0, 3, 2480, 70000,
                  {"WIDTH 308", "ROLL 4464"}},
        SetupCase{"custom ignores the header width", kPaperCustom, "Custom", 5, 0, 0, 1, 1000, 1234,
                  {"WIDTH 308", "ROLL 1234"}},
        SetupCase{"cut paper on a continuous name", kPaperCut, "Infinite", 5, 0, 0, 1, 2480, 2000,
                  {"WIDTH 308", "LENGTH 2000"}},
        SetupCase{"unknown name takes the page width", kPaperCut, "Other", 5, 0, 0, 1, 2000, 2000,
                  {"WIDTH 250", "LENGTH 2000"}},
        SetupCase{"unknown paper kind has a roll length", 9, "Letter", 5, 0, 0, 1, 2480, 2000,
                  {"WIDTH 308", "ROLL 2000"}}),
    [](const ::testing::TestParamInfo<SetupCase>& info) {
      // The test names must be valid gtest identifiers, so anything but letters and digits is
      // replaced. The cast keeps isalnum defined for chars with a negative value.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(JobSetupBytes, CutLetterJobAsSent) {
  JobCxt cxt;
  cxt.paperSizeType = kPaperCut;
  cxt.pageSizeName = "Letter";
  cxt.density = 5;
  cxt.formFeed = kFormFeedFixed;
  StdoutCapture out;
  cmdJobStart(&cxt, test::grayHeader(2480, 3300));
  const std::vector<uint8_t> bytes = out.finish();
  std::vector<uint8_t> expected(700, 0x00);
  // Density 5 is sent as 0x7D, 5 × 25 = 125, and the form feed setting as the 01 after 0x66. The
  // last two commands hold 0x0134 = 308 for the width and 0x0C80 = 3200 for the length, low byte
  // first.
  for (uint8_t b : {0x1B, 0x40, 0x1B, 0x7E, 0x70, 0x00, 0x00, 0x1B, 0x7E, 0x64, 0x7D, 0x00, 0x1B, 0x7E, 0x66, 0x01,
                    0x1B, 0x7E, 0x2D, 0x00, 0x1B, 0x7E, 0x77, 0x34, 0x01, 0x1B, 0x7E, 0x68, 0x80, 0x0C}) {
    expected.push_back(b);
  }
  EXPECT_EQ(bytes, expected);
}

TEST(JobSetupBytes, DensityTwoPlyAndPerforation) {
  JobCxt cxt;
  cxt.paperSizeType = kPaperCut;
  cxt.pageSizeName = "Letter";
  StdoutCapture out;
  // Both setups go into one capture, so the list below holds sixteen entries. The same context is
  // reused; page name and header stay unchanged, so only the three options set in between can
  // alter the second half.
  cmdJobStart(&cxt, test::grayHeader(2480, 3300));  // nothing set: all zero
  cxt.density = 10;
  cxt.twoPly = 1;
  cxt.perforated = 1;
  cmdJobStart(&cxt, test::grayHeader(2480, 3300));
  const CommandList list = commandList(out.finish());
  EXPECT_EQ(list, test::concat({test::setupCommands(0, 0, 0, 0, 308, "LENGTH 3200"),
                                test::setupCommands(1, 250, 0, 1, 308, "LENGTH 3200")}));
  // The scale is linear from 0 to 250, so the highest density still fits in one byte.
  for (int d = 0; d <= 10; ++d) EXPECT_EQ(densityValue(d), d * 25);
}

// The offset is where the faulty command starts, not where decoding got stuck: 3 follows the three
// bytes of PAGEFEED, and the truncated raster reports 0 although its header is complete. Entries
// decoded before the error stay in the list, as PAGEFEED and NUL 2 show.
TEST(StreamDecoder, ReportsMalformedCommandsWithTheirOffset) {
  const std::vector<uint8_t> unknown = {0x1B, 0x7E, 0x0C, 0x1B, 0x7E, 0x51};
  EXPECT_EQ(commandList(unknown), (CommandList{"PAGEFEED", "ERROR at 3: unknown command ESC ~ 0x51"}));
  const std::vector<uint8_t> truncated = {0x1B, 0x7E, 0x2A, 0x05, 0x00, 0x01};
  EXPECT_EQ(commandList(truncated),
            (CommandList{"ERROR at 0: truncated RASTER data: 5 bytes announced, 1 present"}));
  const std::vector<uint8_t> stray = {0x00, 0x00, 0x41};
  EXPECT_EQ(commandList(stray), (CommandList{"NUL 2", "ERROR at 2: unexpected byte 0x41"}));
}

}  // namespace
}  // namespace vk208
