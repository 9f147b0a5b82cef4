// The diagnostics seen from outside, through the binary in the sandbox: page
// images, the debug-mode files, and faults of the diagnostics that must not
// change what is printed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "command/stream_decoder.h"
#include "image/image_reader.h"
#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

using test::FilterInvocation;
using test::FilterRun;
using test::TestPage;

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& dir, const char* pattern = "*") {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fnmatch(pattern, e.path().filename().c_str(), 0) == 0) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<TestPage> threePages() {
  return {test::grayPage(120, 40, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 2 + y); }),
          test::grayPage(64, 30, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x ^ y) * 4); }),
          test::grayPage(200, 25, [](uint32_t x, uint32_t) { return x % 9 == 0 ? 255 : 0; })};
}

// Where the printer puts dots: rows advanced by line feeds, each raster
// command placed at the current margin. One bitmap per page.
std::vector<std::vector<std::vector<bool>>> renderPages(const std::vector<uint8_t>& stream, uint32_t width) {
  std::vector<std::vector<std::vector<bool>>> pages(1);
  uint32_t y = 0;
  uint32_t margin = 0;
  for (const DecodedCommand& c : decodeStream(stream).commands) {
    switch (c.kind) {
      case CommandKind::LineFeed: y += c.value; break;
      case CommandKind::LeftMargin: margin = c.value; break;
      case CommandKind::PageFeed:
        pages.emplace_back();
        y = 0;
        margin = 0;
        break;
      case CommandKind::Raster: {
        auto& page = pages.back();
        if (page.size() <= y) page.resize(y + 1, std::vector<bool>(width, false));
        for (std::size_t b = 0; b < c.data.size(); ++b) {
          for (int bit = 0; bit < 8; ++bit) {
            const std::size_t x = margin + b * 8 + static_cast<std::size_t>(bit);
            if ((c.data[b] & (0x80 >> bit)) != 0 && x < page[y].size()) page[y][x] = true;
          }
        }
        break;
      }
      default: break;
    }
  }
  return pages;
}

TEST(PageImages, EveryPageGetsAnInputAndAnOutputImageOfItsOwnSize) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<TestPage> pages = threePages();
  test::TempDir exported;
  FilterInvocation inv;
  inv.jobId = "12";
  inv.options = "ZpHalftonePattern=ZpErrorDiffusion ZpReversal=ON";
  inv.input = test::writeRaster(pages);
  inv.setup = "mkdir -p /var/tmp/vk208/TIFF";
  inv.exportDir = exported.path();
  const FilterRun r = test::runFilterBinary(inv);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string dir = exported.file("vk208/TIFF");
  const std::vector<std::string> names = namesIn(dir);
  ASSERT_EQ(names.size(), 6U);
  EXPECT_EQ(namesIn(dir, "inputData_J12_P[123].png").size(), 3U);
  EXPECT_EQ(namesIn(dir, "outputData_J12_*_P[123].png").size(), 3U);
  EXPECT_TRUE(namesIn(exported.path(), "vk208/DEBUG*").empty());

  for (std::size_t p = 0; p < pages.size(); ++p) {
    const uint32_t width = pages[p].header.cupsWidth;
    const uint32_t height = pages[p].header.cupsHeight;
    DecodedImage input;
    ASSERT_EQ(readImageFile(dir + "/inputData_J12_P" + std::to_string(p + 1) + ".png", &input), 0);
    ASSERT_EQ(input.width, width);
    ASSERT_EQ(input.height, height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(input.at(x, y), 255 - pages[p].pixels[static_cast<std::size_t>(y) * width + x]) << x << "," << y;
      }
    }
    const std::vector<std::string> out = namesIn(dir, ("outputData_J12_*_P" + std::to_string(p + 1) + ".png").c_str());
    ASSERT_EQ(out.size(), 1U);
    DecodedImage output;
    ASSERT_EQ(readImageFile(dir + "/" + out[0], &output), 0);
    ASSERT_EQ(output.width, width);
    ASSERT_EQ(output.height, height);
    const auto rendered = renderPages(r.out, width);
    ASSERT_GT(rendered.size(), p);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const bool dot = y < rendered[p].size() && rendered[p][y][x];
        ASSERT_EQ(output.at(x, y), dot ? 0 : 255) << "page " << p + 1 << " at " << x << "," << y;
      }
    }
  }
}

struct DebugFiles {
  FilterRun run;
  std::vector<std::string> names;
  std::string dir;
};

const std::vector<TestPage>& debugPages() {
  static const std::vector<TestPage> pages = threePages();
  return pages;
}

FilterRun plainRun(const std::string& options) {
  FilterInvocation inv;
  inv.options = options;
  inv.input = test::writeRaster(debugPages());
  inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  return test::runFilterBinary(inv);
}

TEST(DebugModeFiles, BothModesLeaveEveryDiagnosticAndPrintFromTheCapture) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string options = "media=A4 ZpHalftonePattern=ZpDither ZpDensity=3";
  const FilterRun normal = plainRun(options);
  ASSERT_EQ(normal.status, 0);
  for (const std::string mode : {"DEBUG", "DEBUG_NOSEND"}) {
    test::TempDir exported;
    FilterInvocation inv;
    inv.options = options;
    inv.input = test::writeRaster(debugPages());
    inv.inputAsFile = mode == "DEBUG";  // one mode from a named file, one from standard input
    inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd", "DEVICE_URI=socket://lp:secret@printer:9100"};
    inv.setup = "mkdir -p /var/tmp/vk208/" + mode;
    inv.exportDir = exported.path();
    const FilterRun r = test::runFilterBinary(inv);
    ASSERT_EQ(r.status, 0) << mode << r.err;
    const std::string dir = exported.file("vk208/" + mode);
    EXPECT_EQ(namesIn(dir, "statuslog_42_*.log").size(), 1U) << mode;
    EXPECT_EQ(namesIn(dir, "rasterData_42_*_p[123].png").size(), 3U) << mode;
    const auto param = namesIn(dir, "filterParam_42_*.log");
    const auto ppd = namesIn(dir, "ppdInfo_42_*.log");
    const auto raster = namesIn(dir, "rasDat_42_*");
    const auto capture = namesIn(dir, "sendData_42_*.prn");
    ASSERT_EQ(param.size(), 1U);
    ASSERT_EQ(ppd.size(), 1U);
    ASSERT_EQ(raster.size(), 1U);
    ASSERT_EQ(capture.size(), 1U);
    EXPECT_EQ(namesIn(dir).size(), 8U) << mode;
    EXPECT_EQ(test::readFile(dir + "/" + raster[0]), inv.input);
    EXPECT_EQ(test::readFile(dir + "/" + capture[0]), normal.out) << mode;
    EXPECT_EQ(r.out, mode == "DEBUG" ? normal.out : std::vector<uint8_t>{}) << mode;

    const std::vector<uint8_t> paramBytes = test::readFile(dir + "/" + param[0]);
    const std::string paramText(paramBytes.begin(), paramBytes.end());
    EXPECT_NE(paramText.find("CUPS Opion KEY   : ZpDensity\nCUPS Opion VALUE : 3\n"), std::string::npos);
    EXPECT_NE(paramText.find("socket://lp:****@printer:9100"), std::string::npos);
    EXPECT_EQ(paramText.find("secret"), std::string::npos);
    const std::vector<uint8_t> ppdBytes = test::readFile(dir + "/" + ppd[0]);
    const std::string ppdText(ppdBytes.begin(), ppdBytes.end());
    EXPECT_NE(ppdText.find("option keyword = ZpHalftonePattern\n"), std::string::npos);
    EXPECT_NE(ppdText.find("num_sizes = "), std::string::npos);
  }
}

TEST(DiagnosticFaults, AFullDiskChangesNothingThatIsPrinted) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const FilterRun normal = plainRun("ZpHalftonePattern=ZpErrorDiffusion");
  for (const std::string dirs : {"/var/tmp/vk208/TIFF", "/var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF"}) {
    FilterInvocation inv;
    inv.options = "ZpHalftonePattern=ZpErrorDiffusion";
    inv.input = test::writeRaster(debugPages());
    inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
    inv.sandboxSize = "12k";  // room for the small dumps at most
    inv.setup = "mkdir -p " + dirs;
    const FilterRun r = test::runFilterBinary(inv);
    EXPECT_EQ(r.status, 0) << dirs << r.err;
    EXPECT_EQ(r.out, normal.out) << dirs;
  }
}

TEST(DiagnosticFaults, APlantedLinkInThePageImageDirectoryIsNotFollowed) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const FilterRun normal = plainRun("");
  test::TempDir exported;
  FilterInvocation inv;
  inv.jobId = "12";
  inv.input = test::writeRaster(debugPages());
  inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  inv.setup =
      "mkdir -p /var/tmp/vk208/TIFF && echo keep > /var/tmp/vk208/target && "
      "ln -s /var/tmp/vk208/target /var/tmp/vk208/TIFF/inputData_J12_P2.png";
  inv.exportDir = exported.path();
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, normal.out);
  EXPECT_EQ(test::readFile(exported.file("vk208/target")), (std::vector<uint8_t>{'k', 'e', 'e', 'p', '\n'}));
  EXPECT_TRUE(fs::is_symlink(exported.file("vk208/TIFF/inputData_J12_P2.png")));
  EXPECT_EQ(namesIn(exported.file("vk208/TIFF"), "*.png").size(), 6U);  // five images and the link
}

TEST(DiagnosticFaults, AReadOnlyOrMissingDebugDirectoryTurnsDiagnosticsOff) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const FilterRun normal = plainRun("");
  FilterInvocation inv;
  inv.input = test::writeRaster(debugPages());
  inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  inv.setup =
      "mkdir -p /var/tmp/vk208 && mount -t tmpfs -o size=1m tmpfs /var/tmp/vk208 && "
      "mkdir /var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF && mount -o remount,bind,ro /var/tmp/vk208";
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, normal.out);
}

// --- the raster on a pipe, as under CUPS, with the disk full ---------------

// Two pages of an uncompressed raster, the first ending on a 4 KiB boundary
// of the stream (tmpfs fills page by page), both larger than a pipe's buffer
// together.
struct PipeJob {
  std::vector<uint8_t> raster;
  std::size_t secondPage = 0;  // offset of the second page's header
};

const PipeJob& pipeJob() {
  static const PipeJob job = [] {
    auto noise = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 5) & 0xFF); };
    // The bytes before the first line: the sync word and a header.
    const std::size_t lead = test::writeRaster(test::grayPage(100, 1, noise), CUPS_RASTER_WRITE).size() - 100;
    const std::size_t target = 12 * 4096 - lead;
    uint32_t width = 0;
    uint32_t height = 0;
    for (uint32_t h = 20; h < 400 && width == 0; ++h) {
      if (target % h == 0 && target / h >= 200 && target / h <= 2400) {
        height = h;
        width = static_cast<uint32_t>(target / h);
      }
    }
    PipeJob j;
    const std::vector<TestPage> pages = {test::grayPage(width, height, noise), test::grayPage(1800, 60, noise)};
    j.raster = test::writeRaster(pages, CUPS_RASTER_WRITE);
    j.secondPage = test::writeRaster(pages[0], CUPS_RASTER_WRITE).size();
    return j;
  }();
  return job;
}

struct FullDiskCase {
  const char* name;
  std::size_t captureBytes;  // what the debug directory's disk holds for the copy
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskOnAPipe : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskOnAPipe, PrintsTheWholeJobAndKeepsAPrefixOfTheInput) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const PipeJob& job = pipeJob();
  ASSERT_EQ(job.secondPage % 4096, 0U) << "no page size found that ends on a tmpfs page";
  const std::size_t captureBytes = GetParam().captureBytes;
  const std::string options = "ZpHalftonePattern=ZpErrorDiffusion";
  FilterInvocation plain;
  plain.options = options;
  plain.input = job.raster;
  plain.inputOnPipe = true;
  const FilterRun normal = test::runFilterBinary(plain);
  ASSERT_EQ(normal.status, 0);

  test::TempDir exported;
  FilterInvocation inv = plain;
  inv.exportDir = exported.path();
  // One tmpfs page for the parameter dump, the rest for the copy.
  inv.setup = "mkdir -p /var/tmp/vk208/DEBUG && mount -t tmpfs -o size=" + std::to_string(4096 + captureBytes) +
              " tmpfs /var/tmp/vk208/DEBUG";
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::commandList(r.out), test::commandList(normal.out));
  const std::string dir = exported.file("vk208/DEBUG");
  const std::vector<std::string> copies = namesIn(dir, "rasDat_42_*");
  ASSERT_EQ(copies.size(), 1U);
  const std::vector<uint8_t> copy = test::readFile(dir + "/" + copies[0]);
  // The case stops the copy where it says it does.
  EXPECT_EQ(copy.size(), captureBytes);
  ASSERT_LE(copy.size(), job.raster.size());
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), job.raster.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskOnAPipe,
    // tmpfs fills page by page: every stop is a multiple of 4 KiB.
    ::testing::Values(FullDiskCase{"before_the_first_header", 0}, FullDiskCase{"inside_a_page", 5 * 4096}, FullDiskCase{"between_pages", 12 * 4096},
                      FullDiskCase{"inside_the_last_page", 20 * 4096}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

// --- who may touch the debug files ----------------------------------------

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The exact bits, whatever the umask: print content for the filter's user
// and group, logs and dumps readable by everyone, nothing writable by others.
TEST(DebugFilePermissions, PrintContentIsTheFilterGroupsAndLogsAreEveryonesToRead) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Expected {
    const char* pattern;
    mode_t mode;
  };
  const std::vector<Expected> expected = {
      {"rasDat_42_*", 0640},          {"rasterData_42_*_p[12].png", 0640}, {"sendData_42_*.prn", 0640},
      {"statuslog_42_*.log", 0644}, {"filterParam_42_*.log", 0644},    {"ppdInfo_42_*.log", 0644}};
  for (const std::string mode : {"DEBUG", "DEBUG_NOSEND"}) {
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
      SCOPED_TRACE(mode + " umask " + std::to_string(mask));
      test::TempDir exported;
      FilterInvocation inv;
      inv.input = test::writeRaster(std::vector<TestPage>(debugPages().begin(), debugPages().begin() + 2));
      inv.inputOnPipe = true;
      inv.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
      inv.setup = "mkdir -p /var/tmp/vk208/" + mode + " /var/tmp/vk208/TIFF";
      inv.exportDir = exported.path();
      const mode_t saved = ::umask(mask);
      const FilterRun r = test::runFilterBinary(inv);
      ::umask(saved);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string dir = exported.file("vk208/" + mode);
      std::size_t files = 0;
      for (const Expected& e : expected) {
        const std::vector<std::string> names = namesIn(dir, e.pattern);
        EXPECT_FALSE(names.empty()) << e.pattern;
        for (const std::string& name : names) EXPECT_EQ(modeOf(dir + "/" + name), e.mode) << name;
        files += names.size();
      }
      EXPECT_EQ(files, namesIn(dir).size()) << "a debug file of no known kind";
      const std::vector<std::string> images = namesIn(exported.file("vk208/TIFF"));
      EXPECT_EQ(images.size(), 4U);
      for (const std::string& name : images) EXPECT_EQ(modeOf(exported.file("vk208/TIFF/" + name)), 0640U) << name;
    }
  }
}

// The filter in the sandbox with its raster on a pipe this test holds and
// its output on a pipe it reads only when told, so the job can be held
// running at any point. The shell that becomes the filter writes its pid
// first; a script given runs beside the filter in the sandbox.
class HeldJob {
 public:
  HeldJob(const std::string& setup, const std::string& script) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    input_ = in[1];
    output_ = out[0];
    std::vector<std::string> args = {VK208_SANDBOX_PATH, "--setup", setup, "--", "/bin/sh", "-c",
                                     // An asynchronous command reads /dev/null unless told otherwise.
                                     "exec 3<&0; \"$@\" <&3 3<&- & f=$!; exec 3<&-; echo $f > \"$0.tmp\"; "
                                     "mv \"$0.tmp\" \"$0\"; " + script + "; wait $f",
                                     pidPath(), VK208_FILTER_PATH, "42", "u", "t", "1", "ZpHalftonePattern=ZpDither"};
    std::vector<std::string> env = test::withPath({"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd", "WORK=" + dir_.path()});
    std::vector<char*> argv = test::execArray(args);
    std::vector<char*> envp = test::execArray(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&runner_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~HeldJob() {
    closeInput();
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) ::close(output_);
    if (runner_ > 0) {
      if (filter_ > 0) ::kill(filter_, SIGKILL);
      ::kill(runner_, SIGKILL);
      ::waitpid(runner_, nullptr, 0);
    }
  }
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  void write(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) const {
    for (std::size_t done = from; done < to;) {
      const ssize_t n = ::write(input_, bytes.data() + done, to - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Starts reading the printed stream.
  void drain() {
    reader_ = std::thread([this] {
      uint8_t block[65536];
      for (ssize_t n; (n = ::read(output_, block, sizeof block)) > 0;) out_.insert(out_.end(), block, block + n);
    });
  }
  // Waits (boundedly) until the file exists in the test's scratch directory.
  bool waitFor(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir_.file(name))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  pid_t filterPid() {
    if (filter_ <= 0 && waitFor("pid")) filter_ = static_cast<pid_t>(std::stol(test::readText(pidPath())));
    return filter_;
  }
  // The runner's exit status (the filter's), boundedly; -1 on a timeout.
  int wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (::waitpid(runner_, &status, WNOHANG) != runner_) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runner_ = -1;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::vector<uint8_t>& out() const { return out_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  std::string pidPath() const { return dir_.file("pid"); }
  test::TempDir dir_;
  int input_ = -1;
  int output_ = -1;
  pid_t runner_ = -1;
  pid_t filter_ = -1;
  std::thread reader_;
  std::vector<uint8_t> out_;
};

// Another user (nobody) tries every debug file and page image of a running
// job: $1 names the report. Writing is refused everywhere; reading is
// refused for print content.
const std::string kOtherUser =
    "probe() { setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '\n"
    "import errno, os, sys\n"
    "for p in (p for p in sys.argv[2:] if os.path.lexists(p)):\n"
    "    res = []\n"
    "    for how, flags in ((\"write\", os.O_WRONLY), (\"read\", os.O_RDONLY)):\n"
    "        try:\n"
    "            os.close(os.open(p, flags)); res.append(how + \"=open\")\n"
    "        except OSError as e:\n"
    "            res.append(how + \"=\" + errno.errorcode[e.errno])\n"
    "    print(os.path.basename(p), *res)\n"
    "' \"$1\" /var/tmp/vk208/DEBUG/* /var/tmp/vk208/TIFF/* > \"$WORK/$1.tmp\"; mv \"$WORK/$1.tmp\" \"$WORK/$1\"; }";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

void expectRefused(const std::string& report, std::size_t atLeast) {
  const std::vector<std::string> entries = lines(report);
  EXPECT_GE(entries.size(), atLeast) << report;
  for (const std::string& e : entries) {
    const bool printContent = e.starts_with("rasDat_") || e.starts_with("rasterData_") ||
                              e.starts_with("sendData_") || e.starts_with("inputData_") || e.starts_with("outputData_");
    EXPECT_NE(e.find("write=EACCES"), std::string::npos) << e;
    EXPECT_NE(e.find(printContent ? "read=EACCES" : "read=open"), std::string::npos) << e;
  }
}

TEST(DebugFilePermissions, AnotherUserCannotChangeOrReadTheContentOfARunningJob) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "another user's id needs root";
  // Page 1 small, page 2 larger than the output pipe holds: the job stops
  // inside page 2 until the test reads, with every file of page 1 written.
  const std::vector<TestPage> pages = {
      test::grayPage(300, 20, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y); }),
      test::grayPage(2400, 600, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 3 + y * 7) & 0xFF); })};
  const std::vector<uint8_t> raster = test::writeRaster(pages);
  FilterInvocation plain;
  plain.options = "ZpHalftonePattern=ZpDither";
  plain.input = raster;
  plain.env = {"PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd"};
  const FilterRun normal = test::runFilterBinary(plain);
  ASSERT_EQ(normal.status, 0);
  ASSERT_GT(normal.out.size(), 128U * 1024);  // twice what the output pipe holds

  // While the copy waits for input, then while the job prints from it.
  const std::string script = "(" + kOtherUser +
                             "; until ls /var/tmp/vk208/DEBUG/rasDat_* >/dev/null 2>&1; do sleep 0.01; done; "
                             "probe copying; "
                             "until ls /var/tmp/vk208/TIFF/outputData_*_P1.png >/dev/null 2>&1; do sleep 0.01; done; "
                             "sleep 0.2; probe printing)";
  HeldJob job("mkdir -p /var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF", script);
  job.write(raster, 0, 2000);
  ASSERT_TRUE(job.waitFor("copying"));
  expectRefused(test::readText(job.file("copying")), 2);  // the dumps and the raster copy at least
  job.write(raster, 2000, raster.size());
  job.closeInput();
  ASSERT_TRUE(job.waitFor("printing"));
  // Status log, dumps, both captures, two page images of the copy, page 1's images.
  expectRefused(test::readText(job.file("printing")), 9);
  job.drain();
  EXPECT_EQ(job.wait(60), 0);
  EXPECT_EQ(test::commandList(job.out()), test::commandList(normal.out));
}

// --- cancel while the debug copy waits for input ---------------------------

TEST(DebugCopyCancel, ASigtermWhileTheInputIsSilentEndsTheJobWithinASecond) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> raster = test::writeRaster(debugPages());
  HeldJob job("mkdir -p /var/tmp/vk208/DEBUG", ":");
  job.drain();
  job.write(raster, 0, raster.size() / 2);  // the rest never comes; the pipe stays open
  const pid_t pid = job.filterPid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the copy, its handler installed
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const int status = job.wait(10);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(status, 80);
  EXPECT_LT(seconds, 1.0);
  RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
}  // namespace vk208
