// Cancelling a job: SIGTERM in the middle of a page leaves the printer at a
// page boundary.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "command/stream_decoder.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

TEST(Cancellation, SigtermMidPageEndsWithACompleteCommandAndAPageFeed) {
  // Two pages; the raster reaches the filter through a pipe and stops in
  // the middle of the first page until the filter has been told to cancel.
  const std::vector<test::TestPage> pages = {
      test::grayPage(2480, 4000, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) & 0xFF); }),
      test::grayPage(2480, 100, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x); })};
  const std::vector<uint8_t> raster = test::writeRaster(pages, CUPS_RASTER_WRITE);
  test::TempDir dir;
  const std::string outPath = dir.file("out.prn");

  signal(SIGPIPE, SIG_IGN);  // the filter may stop reading before the raster ends
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {VK208_FILTER_PATH, "7", "u", "t", "1", "ZpHalftonePattern=ZpErrorDiffusion"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);

  // Header and about 1500 lines, then silence.
  const std::size_t firstPart = 1796 + 1500 * 2480;
  ASSERT_EQ(write(input[1], raster.data(), firstPart), static_cast<ssize_t>(firstPart)) << strerror(errno);
  // Wait until the filter has printed some of it, then cancel.
  for (int i = 0; i < 500 && test::readFile(outPath).size() < 5000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The rest arrives; a cancelled filter reads no further page.
  (void)write(input[1], raster.data() + firstPart, raster.size() - firstPart);
  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);

  const std::vector<uint8_t> out = test::readFile(outPath);
  const DecodedStream decoded = decodeStream(out);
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
