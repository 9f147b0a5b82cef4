// Debug log: the debug log file and its switch, printf-style messages to the
// system log and to descriptors with their UTF-8 cleaning, and the hex memory
// dumps. The system log is observed through LOG_PERROR, which makes syslog(3)
// copy every message to standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "debug/debug_log.h"
#include "debug/debug_mode.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// openlog(3) keeps this pointer instead of copying the text, so the string must outlive every
// message; a constant literal does.
constexpr const char* kIdent = "vk208-debuglog-test";

using test::readText;
using test::filesIn;
// A private scratch directory in which DEBUG exists (mode 2) or not (mode 0),
// and the arguments a filter run would have recorded.
class DebugLogFile : public ::testing::Test {
 protected:
  // The directory has to exist or be absent before the mode is worked out, so it is made first.
  // The count 6 leaves out the null that ends argv_. A failed ASSERT_EQ here returns from this
  // helper only, and the calling test runs on.
  void switchOn(bool debug) {
    if (debug) fs::create_directory(scratch_.file("DEBUG"));
    resetDebugModeForTesting(scratch_.path());
    initDebug(6, argv_.data(), nullptr);
    ASSERT_EQ(getDebugMode(), debug ? kDebugOn : kDebugOff);
  }
  // The 42 is argv_[1], and gSysTime is read at each call, so the path matches the log only while
  // gSysTime keeps the value it had when the log was opened.
  std::string expectedPath() const {
    return scratch_.file("DEBUG") + "/debugLog_42_" + std::to_string(gSysTime) + ".log";
  }
  // The open log belongs to the process and not to the fixture, so it is closed here to keep it
  // from reaching the next test. Tests that have already closed it, or never opened one, pass
  // through here too.
  void TearDown() override { output_logfile_close(); }

  TempDir scratch_;
  std::array<char*, 7> argv_ = {const_cast<char*>("rastertovk208"), const_cast<char*>("42"),
                                const_cast<char*>("alice"), const_cast<char*>("report"),
                                const_cast<char*>("1"), const_cast<char*>(""), nullptr};
};

TEST_F(DebugLogFile, ModeOffOpensNothingAndWritesNothing) {
  switchOn(false);
  output_logfile_open();
  // Starting from -1 shows that the call itself stores 0, the value that stands for no open log.
  int fd = -1;
  EXPECT_EQ(getDebugLogFileFd(&fd), 0);
  EXPECT_EQ(fd, 0);
  output_log("lost %d", 1);
  EXPECT_TRUE(filesIn(scratch_.path()).empty());
}

TEST_F(DebugLogFile, DebugModeCreatesTheLogReadableByAllWritableByItsOwner) {
  switchOn(true);
  // Under this mask a plain open with mode 0644 would give 0600 (0644 & ~077), so the 0644
  // expected below shows that the result does not depend on the caller's mask. The old mask is put
  // back before any assertion can leave the test.
  const mode_t oldMask = ::umask(077);
  output_logfile_open();
  ::umask(oldMask);
  int fd = 0;
  ASSERT_EQ(getDebugLogFileFd(&fd), 0);
  EXPECT_GT(fd, 0);
  struct stat info {};
  ASSERT_EQ(::stat(expectedPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Opening writes no header; the file stays empty until the first message.
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(getDebugLogFileFd(nullptr), -1);
}

TEST_F(DebugLogFile, LinesAreWrittenWholeAroundTheFixedBufferSize) {
  switchOn(true);
  output_logfile_open();
  const std::string fits(1023, 'a');      // the largest message the fixed buffer holds
  const std::string spills(1024, 'b');    // one more: formatted again on the heap
  const std::string long_(5000, 'c');
  output_log("%s=%d", "answer", 42);
  output_log("%s", fits.c_str());
  output_log("%s", spills.c_str());
  output_log("x%sy", long_.c_str());
  // An empty message still ends its line, which is the lone newline at the end of the expected
  // text.
  output_log("%s", "");
  output_logfile_close();
  EXPECT_EQ(readText(expectedPath()), "answer=42\n" + fits + "\n" + spills + "\n" + "x" + long_ + "y\n" + "\n");
}

TEST_F(DebugLogFile, SecondOpenKeepsTheFirstLog) {
  switchOn(true);
  output_logfile_open();
  int first = 0;
  getDebugLogFileFd(&first);
  output_log("kept");
  output_logfile_open();  // must neither truncate nor replace the open log
  int second = 0;
  getDebugLogFileFd(&second);
  EXPECT_EQ(second, first);
  output_log("after");
  // The log is still open here, so both lines must have reached the file without waiting for a
  // close.
  EXPECT_EQ(readText(expectedPath()), "kept\nafter\n");
  EXPECT_EQ(filesIn(scratch_.file("DEBUG")).size(), 1u);
}

TEST_F(DebugLogFile, CloseEndsTheLog) {
  switchOn(true);
  output_logfile_open();
  output_log("one");
  output_logfile_close();
  int fd = -1;
  getDebugLogFileFd(&fd);
  EXPECT_EQ(fd, 0);
  // With the log closed this message is dropped; it neither reopens the file nor appends to it.
  output_log("two");
  output_logfile_close();  // closing twice is harmless
  EXPECT_EQ(readText(expectedPath()), "one\n");
}

TEST_F(DebugLogFile, AnOldLogOfTheSameNameIsTruncated) {
  switchOn(true);
  test::writeFile(expectedPath(), {'o', 'l', 'd', '\n'});
  output_logfile_open();
  output_log("new");
  output_logfile_close();
  EXPECT_EQ(readText(expectedPath()), "new\n");
}

// The link sits at the exact path the log would use. Opening must fail rather than write through
// it, which leaves the descriptor at 0 and drops the message that follows.
TEST_F(DebugLogFile, APlantedSymbolicLinkIsNotFollowed) {
  switchOn(true);
  const std::string victim = scratch_.file("victim");
  test::writeFile(victim, {'s', 'a', 'f', 'e'});
  fs::create_symlink(victim, expectedPath());
  output_logfile_open();
  int fd = -1;
  getDebugLogFileFd(&fd);
  EXPECT_EQ(fd, 0);
  output_log("must not land in the victim");
  EXPECT_EQ(readText(victim), "safe");
}

// ---------------------------------------------------------------------------
// Messages to a descriptor and to the system log.

class Sink : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(dir_.file("sink").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  // Reads the file back by its path rather than through fd_, so the write position of fd_ stays
  // where it was.
  std::string written() const { return readText(dir_.file("sink")); }

  TempDir dir_;
  int fd_ = -1;
};

// Every message syslog(3) sends while the capture runs, one per line.
class SyslogCapture {
 public:
  // GoogleTest allows one capture of standard error at a time, so each SyslogCapture needs its
  // finish() before another is created.
  SyslogCapture() {
    ::openlog(kIdent, LOG_PERROR, LOG_USER);
    ::testing::internal::CaptureStderr();
  }
  // Ends the capture and splits the text into messages without their prefix. With the prefix
  // written as P, "P" + "one\n" + "P" + "\n" gives {"one", ""}: an empty message is kept as an
  // empty string. Call it once, since it also stops the capture.
  std::vector<std::string> finish() {
    const std::string text = ::testing::internal::GetCapturedStderr();
    ::closelog();
    const std::string prefix = std::string(kIdent) + ": ";
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      // If the last line has no newline, end is npos and the length is huge; substr then cuts it
      // to the rest of the text.
      std::string line = text.substr(at, end - at);
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      messages.push_back(line.substr(prefix.size()));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return messages;
  }
};

TEST_F(Sink, LevelsAboveZeroSuppressEveryForm) {
  const std::array<uint8_t, 3> bytes = {0x01, 0xAB, 0xFF};
  struct Case {
    int level;
    bool shown;
  };
  // Levels 1 and 7 must be silent, 0 and -1 shown: the test is whether the level is above zero,
  // not whether it differs from zero.
  for (const Case c : {Case{1, false}, Case{7, false}, Case{0, true}, Case{-1, true}}) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    // ftruncate leaves the file offset alone. Without this seek the next write would land at the
    // old offset and leave a gap of zero bytes before it.
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    SyslogCapture capture;
    debugLogFd(c.level, fd_, "n=%d", 5);
    memoryCheckFd(c.level, fd_, bytes.data(), bytes.size());
    debugLog(c.level, "to syslog %s", "x");
    memoryCheck(c.level, bytes.data(), bytes.size());
    const std::vector<std::string> messages = capture.finish();
    if (c.shown) {
      // The descriptor forms end each line with a newline themselves, while the syslog forms below
      // yield the bare text. Hex digits are lower case and have no separators.
      EXPECT_EQ(written(), "n=5\n01abff\n");
      EXPECT_EQ(messages, (std::vector<std::string>{"to syslog x", "01abff"}));
    } else {
      EXPECT_EQ(written(), "");
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST_F(Sink, MessagesOfAnyLengthAreWrittenWhole) {
  const std::string long_(3000, 'q');
  debugLogFd(0, fd_, "[%s]", long_.c_str());
  EXPECT_EQ(written(), "[" + long_ + "]\n");
}

TEST_F(Sink, BytesThatAreNotUtf8AreSentAsQuestionMarks) {
  // The valid pair c3 a9 in the format text is kept, while ff and fe from the argument become one
  // question mark each, so cleaning covers the finished message and not just its arguments.
  debugLogFd(0, fd_, "caf\xc3\xa9 %s", "\xff\xfe ok");
  SyslogCapture capture;
  // The first argument is a three-byte sequence missing its last byte. The bar after it is kept,
  // and the complete sequence that follows passes unchanged.
  debugLog(0, "%s|%s", "\xe2\x82", "\xe2\x82\xac");
  EXPECT_EQ(capture.finish(), (std::vector<std::string>{"??|\xe2\x82\xac"}));
  EXPECT_EQ(written(), "caf\xc3\xa9 ?? ok\n");
}

// Each rejected byte gives exactly one question mark, so the output has as many bytes as the
// input. The overlong e0 80 af, for example, becomes three marks and not one.
TEST(Utf8WithReplacement, ReplacesEveryByteOutsideAWellFormedSequence) {
  struct Case {
    const char* what;
    // Held as std::string because the NUL case needs an explicit length of 3; a plain C string
    // would end after the "a".
    std::string in;
    std::string out;
  };
  // A hex escape swallows every hex digit after it, so text following one must start with another
  // character, as the y and z do here. A letter from a to f would become part of the escape.
  const std::vector<Case> cases = {
      {"ascii", "plain text", "plain text"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"stray continuation", "a\x80z", "a?z"},
      {"sequence cut by the end", "x\xe2\x82", "x??"},
      {"sequence cut by ascii", "\xe2\x82y", "??y"},
      {"overlong two bytes", "\xc0\xaf", "??"},
      {"overlong three bytes", "\xe0\x80\xaf", "???"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", "????"},
      {"surrogate", "\xed\xa0\x80", "???"},
      {"last of the BMP", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"lead bytes never used", "\xf5\xfe\xff", "???"},
      {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8WithReplacement(c.in), c.out) << c.what;
}

// ---------------------------------------------------------------------------
// Memory dumps.

std::vector<uint8_t> counting(std::size_t count) {
  // A count of 20 gives f0 to ff and then 00 to 03, so the second line of a dump differs from the
  // first and leading zeros are exercised.
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0xF0});  // wraps past 0xFF into 00, 01, ...
  return bytes;
}

// A count of 16 fills one line exactly and must not be followed by a blank one; 20 leaves a short
// second line of four bytes.
TEST_F(Sink, MemoryCheckFdWritesSixteenBytesPerLineAndNoEmptyLine) {
  struct Case {
    std::size_t count;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {1, "f0\n"},
      {16, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n"},
      {20, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n00010203\n"},
      {32, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n000102030405060708090a0b0c0d0e0f\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    const std::vector<uint8_t> bytes = counting(c.count);
    memoryCheckFd(0, fd_, bytes.data(), bytes.size());
    EXPECT_EQ(written(), c.text);
  }
}

// Unlike the descriptor form, a count of 32 gives two full messages and then an empty one. A count
// of 20 ends with its partial line and adds nothing, and a count of 0 sends no message at all,
// although it is a multiple too.
TEST(MemoryCheck, EndsAMultipleOfSixteenWithOneEmptyMessage) {
  struct Case {
    std::size_t count;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {3, {"f0f1f2"}},
      {20, {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "00010203"}},
      {32, {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "000102030405060708090a0b0c0d0e0f", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<uint8_t> bytes = counting(c.count);
    SyslogCapture capture;
    memoryCheck(0, bytes.data(), bytes.size());
    EXPECT_EQ(capture.finish(), c.messages);
  }
}

// The level is 0 and the length is 16, so neither of them explains the silence: the null pointer
// alone must stop both dumps before a byte is read.
TEST_F(Sink, NullBytesGiveNoDump) {
  SyslogCapture capture;
  memoryCheck(0, nullptr, 16);
  memoryCheckFd(0, fd_, nullptr, 16);
  EXPECT_TRUE(capture.finish().empty());
  EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace vk208
