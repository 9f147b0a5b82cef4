// Cancelling a job: SIGTERM leaves the printer at a page boundary, also
// while the filter waits for input that does not come.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "command/stream_decoder.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

using test::CommandList;
using test::commandList;
using Clock = std::chrono::steady_clock;

constexpr int kCancelled = 80;
constexpr std::size_t kSetupCommands = 8;  // sent once the first header is read
const std::string kBinary = "ZpHalftonePattern=ZpBinary";

// The filter in the sandbox with its raster coming through a pipe this test
// holds, so the input can stall wherever a test wants. The filter's own pid
// (inside the sandbox runner) is read from a file its shell writes before
// it becomes the filter.
class PipedJob {
 public:
  explicit PipedJob(const std::string& options, const std::string& setup = "") {
    signal(SIGPIPE, SIG_IGN);  // the filter may stop reading before the raster ends
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    input_ = fds[1];
    std::vector<std::string> args = {VK208_SANDBOX_PATH};
    if (!setup.empty()) args.insert(args.end(), {"--setup", setup});
    args.insert(args.end(), {"--", "/bin/sh", "-c", "echo $$ >\"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec \"$@\"",
                             pidPath(), VK208_FILTER_PATH, "7", "u", "t", "1", options});
    std::vector<std::string> env = test::withPath({});
    std::vector<char*> argv = test::execArray(args);
    std::vector<char*> envp = test::execArray(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawn(&runner_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~PipedJob() {
    if (input_ >= 0) close(input_);
    if (runner_ > 0 && status_ < 0) {
      kill(runner_, SIGKILL);
      if (filter_ > 0) kill(filter_, SIGKILL);
      waitpid(runner_, nullptr, 0);
    }
  }
  PipedJob(const PipedJob&) = delete;
  PipedJob& operator=(const PipedJob&) = delete;

  bool write(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) const {
    return ::write(input_, bytes.data() + from, to - from) == static_cast<ssize_t>(to - from);
  }
  void closeInput() {
    close(input_);
    input_ = -1;
  }
  std::vector<uint8_t> out() const { return test::readFile(outPath()); }

  // Waits (boundedly) until the stream printed so far holds the job setup
  // and `rasters` raster commands, and a little longer: the filter then
  // waits for input.
  bool waitForRasters(std::size_t rasters) const {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      const DecodedStream decoded = decodeStream(out());
      std::size_t count = 0;
      for (const auto& c : decoded.commands) count += c.kind == CommandKind::Raster;
      if (decoded.commands.size() >= kSetupCommands && count >= rasters) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits (boundedly) until the filter runs, and a little longer, so its
  // cancel handler is installed.
  bool waitForStart() {
    if (filterPid() <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }

  // SIGTERM to the filter; the seconds until it has exited, with its status.
  double cancelAndWait() {
    const pid_t pid = filterPid();
    if (pid <= 0) return -1;
    const auto start = Clock::now();
    if (kill(pid, SIGTERM) != 0) return -1;
    // Bounded: a filter that does not react is killed after ten seconds.
    int status = 0;
    for (;;) {
      if (waitpid(runner_, &status, WNOHANG) == runner_) break;
      if (Clock::now() - start > std::chrono::seconds(10)) {
        kill(pid, SIGKILL);
        waitpid(runner_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  int status() const { return status_; }

 private:
  std::string pidPath() const { return dir_.file("pid"); }
  std::string outPath() const { return dir_.file("out.prn"); }
  pid_t filterPid() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (filter_ <= 0 && Clock::now() < deadline) {
      const std::string text = test::readText(pidPath());
      if (!text.empty()) filter_ = static_cast<pid_t>(std::stol(text));
      if (filter_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return filter_;
  }

  test::TempDir dir_;
  int input_ = -1;
  pid_t runner_ = -1;
  pid_t filter_ = -1;
  int status_ = -1;
};

// A page of `lines` lines with one black dot each: the threshold prints one
// raster command per line.
test::TestPage dotPage(uint32_t lines) {
  return test::grayPage(64, lines, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x == y % 64 ? 255 : 0); });
}

// The commands of the whole job up to and including its `rasters`-th raster
// command (none but the job setup for 0), then a page feed.
CommandList prefixWithPageFeed(const CommandList& whole, std::size_t rasters) {
  CommandList prefix(whole.begin(), whole.begin() + static_cast<long>(std::min(whole.size(), kSetupCommands)));
  for (std::size_t k = prefix.size(); k < whole.size() && rasters > 0; ++k) {
    prefix.push_back(whole[k]);
    if (whole[k].rfind("RASTER", 0) == 0) --rasters;
  }
  prefix.push_back("PAGEFEED");
  return prefix;
}

CommandList wholeJob(const std::vector<uint8_t>& raster, const std::string& options) {
  test::FilterInvocation inv;
  inv.input = raster;
  inv.options = options;
  const test::FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0);
  return commandList(r.out);
}

// Where the raster's input stalls, held open, when SIGTERM comes; and where
// the filter then stands.
struct StallCase {
  const char* name;
  std::size_t pageLines;  // of the first page
  std::size_t linesSent;  // of the first page, before the input stalls
  std::size_t printed;    // lines printed when the filter waits: whole bands only
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class CancelWhileWaiting : public ::testing::TestWithParam<StallCase> {};

TEST_P(CancelWhileWaiting, EndsWithinASecondWithThePageFed) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const StallCase& c = GetParam();
  const std::vector<test::TestPage> pages = {dotPage(static_cast<uint32_t>(c.pageLines)), dotPage(10)};
  const std::vector<uint8_t> raster = test::writeRaster(pages, CUPS_RASTER_WRITE);
  const std::string options = kBinary + " ZpFormFeedMode=No ZpPaperFeed=2";
  const CommandList whole = wholeJob(raster, options);

  PipedJob job(options);
  const std::size_t stall = 4 + 1796 + c.linesSent * 64;
  ASSERT_TRUE(job.write(raster, 0, stall)) << strerror(errno);
  ASSERT_TRUE(job.waitForRasters(c.printed));
  const double seconds = job.cancelAndWait();
  std::printf("    SIGTERM to exit: %.3f s\n", seconds);
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(job.status(), kCancelled);

  const std::vector<uint8_t> out = job.out();
  const DecodedStream decoded = decodeStream(out);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  // The lines printed, the page feed; no further page and no final feed.
  EXPECT_EQ(commandList(out), prefixWithPageFeed(whole, c.printed));
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, CancelWhileWaiting,
    ::testing::Values(StallCase{"after_the_last_line_of_a_page", 700, 700, 700},
                      // Lines are sent a band of 512 at a time; the band being
                      // read when the input stalls is not sent.
                      StallCase{"in_the_middle_of_a_page", 1500, 1200, 1024},
                      StallCase{"after_the_header", 1500, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cancellation, BeforeTheRasterBeginsEndsWithinASecondAndPrintsNothing) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  PipedJob job(kBinary);
  ASSERT_TRUE(job.waitForStart());
  const double seconds = job.cancelAndWait();
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(job.status(), kCancelled);
  EXPECT_TRUE(job.out().empty());
}

TEST(Cancellation, SigtermMidPageEndsWithACompleteCommandAndAPageFeed) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // Two pages; the raster stops in the middle of the first page until the
  // filter has been told to cancel, then the rest arrives: a cancelled
  // filter reads no further page.
  const std::vector<test::TestPage> pages = {
      test::grayPage(2480, 4000, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) & 0xFF); }),
      test::grayPage(2480, 100, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x); })};
  const std::vector<uint8_t> raster = test::writeRaster(pages, CUPS_RASTER_WRITE);
  PipedJob job("ZpHalftonePattern=ZpErrorDiffusion");

  // Header and about 1500 lines, then silence.
  const std::size_t firstPart = 4 + 1796 + 1500 * 2480;
  ASSERT_TRUE(job.write(raster, 0, firstPart)) << strerror(errno);
  ASSERT_TRUE(job.waitForRasters(1));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)job.write(raster, firstPart, raster.size());
    job.closeInput();
  });
  const double seconds = job.cancelAndWait();
  rest.join();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(job.status(), kCancelled);

  const DecodedStream decoded = decodeStream(job.out());
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  ASSERT_FALSE(decoded.commands.empty());
  EXPECT_EQ(decoded.commands.back().kind, CommandKind::PageFeed);
  std::size_t pageFeeds = 0;
  std::size_t rasters = 0;
  for (const auto& c : decoded.commands) {
    pageFeeds += c.kind == CommandKind::PageFeed;
    rasters += c.kind == CommandKind::Raster;
  }
  EXPECT_EQ(pageFeeds, 1U);
  EXPECT_GT(rasters, 0U);
  EXPECT_LT(rasters, 1500U * 2);  // stopped within the first page
}

}  // namespace
}  // namespace vk208
