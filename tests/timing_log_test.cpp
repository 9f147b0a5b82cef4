// Timing log: its own directory switch, the CSV lines of a record from start
// to end, the header of a new log, and the filter's calls without a record.
// In-process tests point the switch at a private directory; the run of the
// binary uses the sandbox's own /Users/Shared.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "debug/timing_log.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::readText;
using test::filesIn;
// One record line, split at its commas; the two times parsed.
struct Line {
  // In column order: job id, title, name, message, system time, elapsed time.
  std::vector<std::string> fields;
  double systemMs = 0;
  double elapsedMs = 0;
};

// Checks the line format while parsing: a last line without CR LF or a wrong number of fields
// fails the calling test. Header lines are skipped wherever they occur, so tests about the header
// search the raw text instead.
std::vector<Line> recordLines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "line without CR LF: " << text.substr(at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line == "jobid,title,name,message,system time[ms],time[ms]") continue;
    Line parsed;
    std::size_t from = 0;
    // Empty fields are kept: "7,,n" splits into "7", "" and "n". There is no quoting, so a comma
    // inside a title or message would break the count of six.
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1) {
      parsed.fields.push_back(line.substr(from, comma - from));
    }
    parsed.fields.push_back(line.substr(from));
    EXPECT_EQ(parsed.fields.size(), 6u) << line;
    // A malformed line is still returned, with both times left at zero.
    if (parsed.fields.size() == 6) {
      parsed.systemMs = std::strtod(parsed.fields[4].c_str(), nullptr);
      parsed.elapsedMs = std::strtod(parsed.fields[5].c_str(), nullptr);
    }
    lines.push_back(parsed);
  }
  return lines;
}

// More than one clock tick (10 ms at the usual 100 ticks per second).
void waitSomeTicks() {
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks per second this sleeps 30 ms, three ticks, enough for a tick-based clock to show
  // a larger time.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * 1000 / perSecond));
}

// Gives each test a fresh directory for the log and an argument array shaped like the one CUPS
// passes, with the job id at index 1 and the title at index 3.
class TimingLog : public ::testing::Test {
 protected:
  // Comes first in each test of this fixture: the mode is kept for the whole process, so a test
  // would otherwise run with the setting of the one before.
  void useDirectory(const std::string& dir) { resetDebugTimeModeForTesting(dir); }
  std::string log(const char* name = "debug_time.csv") const { return dir_.file(name); }

  TempDir dir_;
  std::array<char*, 7> argv_ = {const_cast<char*>("rastertovk208"), const_cast<char*>("42"),
                                const_cast<char*>("alice"), const_cast<char*>("report"),
                                const_cast<char*>("1"), const_cast<char*>(""), nullptr};
};

// With the directory absent the mode is 0, and start, output and end report success without
// creating a record, a file or the directory itself.
TEST_F(TimingLog, AMissingDirectorySwitchesEveryCallOff) {
  const std::string missing = dir_.file("DEBUG_TIME");
  useDirectory(missing);
  EXPECT_EQ(getDebugTimeMode(), 0);
  TimeProcessRecordPtr record;
  EXPECT_EQ(startTimeProcess(&record, argv_.data(), nullptr, "filter", "start"), 0);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(outputTime(&record, "middle"), 0);
  EXPECT_EQ(endTimeProcess(&record, "end"), 0);
  // Off also means no argument check.
  EXPECT_EQ(startTimeProcess(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(filesIn(dir_.path()).empty());
}

// Finding the mode may need a trial write to the directory; whatever it does there must be gone
// once the answer is known.
TEST_F(TimingLog, TheProbeLeavesNothingBehind) {
  useDirectory(dir_.path());
  EXPECT_EQ(getDebugTimeMode(), 1);
  EXPECT_TRUE(filesIn(dir_.path()).empty());
}

TEST_F(TimingLog, TheSwitchHoldsForTheProcess) {
  const std::string gone = dir_.file("gone");
  fs::create_directory(gone);
  useDirectory(gone);
  // This call has to precede the removal, since it settles the mode at 1. Asked for the first time
  // afterwards, the mode would be found with the directory already missing.
  ASSERT_EQ(getDebugTimeMode(), 1);
  fs::remove(gone);
  EXPECT_EQ(getDebugTimeMode(), 1);
  // The log cannot be written any more: lines are lost, the record lives on.
  TimeProcessRecordPtr record;
  EXPECT_EQ(startTimeProcess(&record, argv_.data(), nullptr, "filter", "start"), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(endTimeProcess(&record, "end"), 0);
  EXPECT_EQ(record, nullptr);
}

TEST_F(TimingLog, ARecordFromStartToEnd) {
  useDirectory(dir_.path());
  // A mask of 077 would reduce a newly created 0644 file to 0600. The mode check at the end
  // therefore shows that the log gets 0644 whatever the caller's mask is.
  const mode_t oldMask = ::umask(077);
  TimeProcessRecordPtr record;
  ASSERT_EQ(startTimeProcess(&record, argv_.data(), nullptr, "filter", "start"), 0);
  ::umask(oldMask);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->jobId, "42");
  EXPECT_EQ(record->title, "report");
  EXPECT_EQ(record->name, "filter");
  EXPECT_EQ(record->logPath, log());
  waitSomeTicks();
  EXPECT_EQ(outputTime(&record, "raster data output start"), 0);
  waitSomeTicks();
  EXPECT_EQ(outputTime(&record, nullptr), 0);
  EXPECT_EQ(endTimeProcess(&record, "end"), 0);
  EXPECT_EQ(record, nullptr);
  // Ending cleared the record, so this call succeeds but writes nothing; the count of four lines
  // below confirms it.
  EXPECT_EQ(outputTime(&record, "after the end"), 0);

  const std::string text = readText(log());
  EXPECT_TRUE(text.starts_with("jobid,title,name,message,system time[ms],time[ms]\r\n42,report,filter,start,"));
  const std::vector<Line> lines = recordLines(text);
  // Fatal on a mismatch, because the loop and the checks after it index lines and messages by
  // position.
  ASSERT_EQ(lines.size(), 4u) << text;
  const std::vector<std::string> messages = {"start", "raster data output start", "", "end"};
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(lines[k].fields[0], "42");
    EXPECT_EQ(lines[k].fields[1], "report");
    EXPECT_EQ(lines[k].fields[2], "filter");
    EXPECT_EQ(lines[k].fields[3], messages[k]);
    // Every elapsed time runs from the start line, not from the line before.
    EXPECT_NEAR(lines[k].elapsedMs, lines[k].systemMs - lines[0].systemMs, 1e-3);
  }
  // The start line is its own reference point, so its elapsed time is exactly zero, printed with
  // six decimals.
  EXPECT_EQ(lines[0].fields[5], "0.000000");
  EXPECT_GT(lines[1].elapsedMs, 0);
  EXPECT_GT(lines[2].elapsedMs, lines[1].elapsedMs);
  // The third line was given no message: an empty fourth column.
  EXPECT_NE(text.find("\r\n42,report,filter,,"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(::stat(log().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permission bits to compare.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A log that already has content is appended to, with no header in between. The null name and
// message become empty columns, hence "42,report,,,", and the file name passed in replaces the
// default one, which must not appear.
TEST_F(TimingLog, AnExistingLogGetsNoSecondHeader) {
  useDirectory(dir_.path());
  test::writeFile(log("shared.csv"), {'o', 'l', 'd', '\r', '\n'});
  TimeProcessRecordPtr record;
  ASSERT_EQ(startTimeProcess(&record, argv_.data(), "shared.csv", nullptr, nullptr), 0);
  EXPECT_EQ(endTimeProcess(&record, "end"), 0);
  const std::string text = readText(log("shared.csv"));
  EXPECT_TRUE(text.starts_with("old\r\n42,report,,,")) << text;
  EXPECT_EQ(text.find("jobid"), std::string::npos);
  EXPECT_FALSE(fs::exists(log()));
}

// Lines land in the order of the calls, whichever record they belong to: s1, s2, e2, e1. The
// second record ends first to show that ending one leaves the other usable.
TEST_F(TimingLog, TwoRecordsShareOneLogWithOneHeader) {
  useDirectory(dir_.path());
  TimeProcessRecordPtr first;
  TimeProcessRecordPtr second;
  ASSERT_EQ(startTimeProcess(&first, argv_.data(), nullptr, "a", "s1"), 0);
  ASSERT_EQ(startTimeProcess(&second, argv_.data(), nullptr, "b", "s2"), 0);
  endTimeProcess(&second, "e2");
  endTimeProcess(&first, "e1");
  const std::string text = readText(log());
  EXPECT_EQ(text.find("jobid"), 0u);
  // Searching from index 1 passes over the header found at 0, so a hit would be a second header.
  EXPECT_EQ(text.find("jobid", 1), std::string::npos);
  const std::vector<Line> lines = recordLines(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].fields[3], "s1");
  EXPECT_EQ(lines[1].fields[3], "s2");
  EXPECT_EQ(lines[2].fields[3], "e2");
  EXPECT_EQ(lines[3].fields[3], "e1");
}

TEST_F(TimingLog, ArgumentChecksAndShortArgumentArrays) {
  useDirectory(dir_.path());
  TimeProcessRecordPtr record;
  // With the mode on, a null record pointer or a null argument array is refused with -1 and no log
  // is created. With the mode off the same call returns 0.
  EXPECT_EQ(startTimeProcess(nullptr, argv_.data(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(startTimeProcess(&record, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(filesIn(dir_.path()).empty());

  // An array that ends before the title: nothing past its end is read.
  std::array<char*, 3> shortArgv = {const_cast<char*>("f"), const_cast<char*>("7"), nullptr};
  // The null at index 2 ends the array before index 3, where the title would be. The title stays
  // unset and its column is empty, which differs from failing the call.
  ASSERT_EQ(startTimeProcess(&record, shortArgv.data(), nullptr, "n", "m"), 0);
  EXPECT_EQ(record->jobId, "7");
  EXPECT_EQ(record->title, std::nullopt);
  endTimeProcess(&record, nullptr);
  const std::vector<Line> lines = recordLines(readText(log()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].fields[0], "7");
  EXPECT_EQ(lines[0].fields[1], "");
  EXPECT_EQ(lines[1].fields[3], "");
}

// A title of 3000 bytes and a message of 2000 make a line of over 5000 bytes, which has to arrive
// uncut. The log is read while the record is still open, so the start line must already be in the
// file by then.
TEST_F(TimingLog, LongFieldsAreWrittenWhole) {
  useDirectory(dir_.path());
  std::string title(3000, 't');
  std::array<char*, 5> argv = {const_cast<char*>("f"), const_cast<char*>("9"), const_cast<char*>("u"), title.data(),
                               nullptr};
  const std::string message(2000, 'm');
  TimeProcessRecordPtr record;
  ASSERT_EQ(startTimeProcess(&record, argv.data(), nullptr, "n", message.c_str()), 0);
  const std::vector<Line> lines = recordLines(readText(log()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].fields[1], title);
  EXPECT_EQ(lines[0].fields[3], message);
}

// The log's name is a symbolic link to another file. The lines are lost but the calls still
// succeed and the record exists; the target must keep both its content and its permissions, so
// neither writing nor a mode change may go through the link.
TEST_F(TimingLog, APlantedSymbolicLinkIsNotFollowed) {
  useDirectory(dir_.path());
  const std::string victim = dir_.file("victim");
  test::writeFile(victim, {'s', 'a', 'f', 'e'});
  fs::create_symlink(victim, log());
  TimeProcessRecordPtr record;
  EXPECT_EQ(startTimeProcess(&record, argv_.data(), nullptr, "n", "start"), 0);
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(endTimeProcess(&record, "end"), 0);
  EXPECT_EQ(readText(victim), "safe");
  struct stat info {};
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 07777, 0777u);
}

// Nothing reads from the FIFO, so a blocking open or a write of 70000 bytes into a 65536-byte pipe
// would hang. Returning at all is part of what is tested.
TEST_F(TimingLog, APlantedFifoIsNotWrittenInto) {
  useDirectory(dir_.path());
  ASSERT_EQ(::mkfifo(log().c_str(), 0666), 0);
  TimeProcessRecordPtr record;
  EXPECT_EQ(startTimeProcess(&record, argv_.data(), nullptr, "n", "start"), 0);
  const std::string message(70000, 'x');  // more than a pipe holds
  EXPECT_EQ(endTimeProcess(&record, message.c_str()), 0);
  struct stat info {};
  // lstat looks at the name itself, showing that the FIFO was left in place and not replaced by a
  // regular file.
  ASSERT_EQ(::lstat(log().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The filter holds no record, so its three timing calls only settle the
// switch: a run with the timing directory present leaves it empty.
TEST(TimingLogFilterRun, TheFilterLeavesTheTimingDirectoryEmpty) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir exported;
  test::FilterInvocation run;
  // The sandbox starts with a fresh /Users/Shared, so the directory that switches timing on must
  // be made inside it before the filter runs.
  run.setup = "mkdir -p /Users/Shared/DEBUG_TIME && chmod 777 /Users/Shared/DEBUG_TIME";
  run.exportDir = exported.path();
  run.input = test::writeRaster(test::blankPage(64, 8));
  const test::FilterRun result = test::runFilterBinary(run);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string timingDir = exported.file("Shared/DEBUG_TIME");
  // Shows that the setup ran and the export worked; an empty listing means nothing unless the
  // directory was there.
  ASSERT_TRUE(fs::is_directory(timingDir));
  EXPECT_TRUE(filesIn(timingDir).empty());
}

}  // namespace
}  // namespace vk208
