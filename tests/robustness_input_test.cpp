// Bad input through the filter binary: every case gets a definite exit
// status and printer stream, within a time bound, with diagnostics off and
// far less memory than the 256 MiB a filter may take. Headers are written
// raw here (not through libcups' writer), so they can claim what no
// rasterizer would: sizes near 2^31 and 2^32, zero sizes, other depths.
//
// A raster ends cleanly only right after its sync word or a whole page.
// Everything else is bad input (status 16) with what could be read printed:
// a page that stops before its last line, bytes after a page that are no
// header, and the headers libcups itself refuses (cupsBytesPerLine of 0 or
// of 2^31 and more, a zero height, lines that are not a whole number of
// pixels), which it reports exactly as the end of the stream. The headers
// libcups hands on and the filter cannot print safely fail the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/command_list.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"
#include "support/stdout_capture.h"

namespace vk208 {
namespace {

using test::CommandList;
using test::commandList;
using test::concat;
using test::FilterInvocation;
using test::FilterRun;
using Bytes = std::vector<uint8_t>;

constexpr long kFilterMemoryLimitKiB = 256 * 1024;
constexpr uint32_t kSyncUncompressed = 0x52615333;  // "RaS3": lines as they are
constexpr uint32_t kSyncCompressed = 0x52615332;    // "RaS2": run-length coded lines

struct RawPage {
  cups_page_header2_t header;
  Bytes data;  // the bytes after the header, as they stand in the stream
};

// A raster stream as bytes: the sync word, then each header and its data,
// in the host's byte order as libcups writes them.
Bytes rawRaster(const std::vector<RawPage>& pages, uint32_t sync = kSyncUncompressed) {
  Bytes bytes(sizeof sync);
  std::memcpy(bytes.data(), &sync, sizeof sync);
  for (const RawPage& page : pages) {
    const auto* h = reinterpret_cast<const uint8_t*>(&page.header);
    bytes.insert(bytes.end(), h, h + sizeof page.header);
    bytes.insert(bytes.end(), page.data.begin(), page.data.end());
  }
  return bytes;
}

cups_page_header2_t header(uint32_t width, uint32_t height, uint32_t bytesPerLine) {
  cups_page_header2_t h = test::grayHeader(width, height);
  h.cupsBytesPerLine = bytesPerLine;
  return h;
}

// Uncompressed lines of `bytes` bytes whose first pixel is black: threshold
// prints one dot per line.
Bytes dotLines(uint32_t count, uint32_t bytes) {
  Bytes data(static_cast<std::size_t>(count) * bytes, 0);
  for (uint32_t k = 0; k < count; ++k) data[static_cast<std::size_t>(k) * bytes] = 255;
  return data;
}

Bytes blackLines(uint32_t count, uint32_t bytes) { return Bytes(static_cast<std::size_t>(count) * bytes, 255); }

// The rows of a page of one-dot lines: a raster byte per line, a line feed
// of 1 between them.
CommandList dotRows(uint32_t lines) {
  CommandList rows;
  for (uint32_t k = 0; k < lines; ++k) {
    if (k > 0) rows.push_back("LF 1");
    rows.push_back("RASTER 1: 80");
  }
  return rows;
}

CommandList repeated(const CommandList& rows, uint32_t times, const std::string& between) {
  CommandList all;
  for (uint32_t k = 0; k < times; ++k) {
    if (k > 0) all.push_back(between);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

Bytes randomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

const std::string kBinary = "ZpHalftonePattern=ZpBinary";
const CommandList kSetup = test::letterSetup();

struct InputCase {
  const char* name;
  std::function<Bytes()> input;
  std::string options = kBinary;
  int status = 0;
  CommandList expected;  // the whole stream, command by command
  double maxSeconds = 10;
  long maxRssKiB = 64 * 1024;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Starts the filter through a small Python process that forks it and
// reports its wait4 figures. A process spawned from this test would not
// do: a child started with vfork semantics takes this process's peak
// resident size as its own at exec, and a forked one its current size,
// which under the sanitizers is hundreds of MiB of quarantine.
constexpr const char* kMeasure = R"(
import os, sys, time
result = sys.argv[1]
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.execve(sys.argv[2], sys.argv[2:], os.environ)
deadline = start + 120
while True:
    done, status, usage = os.wait4(pid, os.WNOHANG)
    if done == pid:
        break
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        done, status, usage = os.wait4(pid, 0)
        break
    time.sleep(0.001)
code = os.waitstatus_to_exitcode(status)
with open(result, "w") as f:
    f.write("%d %d %.6f" % (code if code >= 0 else 128 - code, usage.ru_maxrss, time.monotonic() - start))
)";

std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

FilterRun runCase(const Bytes& input, const std::string& options, std::vector<std::string> env = {}) {
  test::TempDir work;
  const std::string inputPath = work.file("input.ras");
  const std::string outPath = work.file("stdout");
  const std::string resultPath = work.file("result");
  test::writeFile(inputPath, input);
  std::vector<std::string> args = {python(), "-c", kMeasure, resultPath, VK208_FILTER_PATH, "42", "user", "title", "1",
                                   options};
  env = test::withPath(std::move(env));
  std::vector<char*> argv = test::execArray(args);
  std::vector<char*> envp = test::execArray(env);

  FilterRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Bytes result = test::readFile(resultPath);
  const std::string text(result.begin(), result.end());
  if (std::sscanf(text.c_str(), "%d %ld %lf", &run.status, &run.maxRssKiB, &run.seconds) != 3) run.status = -1;
  run.out = test::readFile(outPath);
  return run;
}

void recordFigures(const FilterRun& r) {
  ::testing::Test::RecordProperty("exitStatus", r.status);
  ::testing::Test::RecordProperty("bytes", static_cast<int>(r.out.size()));
  ::testing::Test::RecordProperty("milliseconds", static_cast<int>(r.seconds * 1000));
  ::testing::Test::RecordProperty("maxRssKiB", static_cast<int>(r.maxRssKiB));
  std::printf("    status %d, %zu bytes, %.3f s, %ld KiB peak\n", r.status, r.out.size(), r.seconds, r.maxRssKiB);
}

// The sanitizers hold freed blocks in a quarantine of up to 256 MiB and run
// several times slower: the memory bounds are those of the build as
// shipped, and only the time bounds, widened, apply under them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void expectBounded(const FilterRun& r, double maxSeconds, long maxRssKiB) {
  EXPECT_LE(r.seconds, kSanitized ? 5 * maxSeconds : maxSeconds);
  if (!kSanitized) {
    EXPECT_LE(r.maxRssKiB, std::min(maxRssKiB, kFilterMemoryLimitKiB));
  }
}

class BadInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BadInput, GetsItsStatusAndStreamInBoundedTimeAndMemory) {
  const InputCase& c = GetParam();
  const FilterRun r = runCase(c.input(), c.options);
  recordFigures(r);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(commandList(r.out), c.expected);
  expectBounded(r, c.maxSeconds, c.maxRssKiB);
}

std::vector<InputCase> streamCases() {
  return {
      {"empty", [] { return Bytes{}; }, kBinary, 16, {}},
      {"text", [] { return Bytes(5000, 'x'); }, kBinary, 16, {}},
      {"random_bytes", [] { return randomBytes(1 << 16, 208); }, kBinary, 16, {}},
      {"sync_word_only", [] { return rawRaster({}); }, kBinary, 0, {"PAGEFEED"}},
      {"compressed_sync_word_only", [] { return rawRaster({}, kSyncCompressed); }, kBinary, 0, {"PAGEFEED"}},
      {"garbage_after_the_last_page",
       [] {
         Bytes b = rawRaster({{header(64, 3, 64), dotLines(3, 64)}});
         const Bytes junk = randomBytes(1 << 16, 7);
         b.insert(b.end(), junk.begin(), junk.end());
         return b;
       },
       kBinary, 16, concat({kSetup, dotRows(3), {"PAGEFEED"}})},
      // No readable first header, but more than a sync word: not a raster
      // without pages.
      {"compressed_sync_word_and_garbage",
       [] {
         Bytes b = rawRaster({}, kSyncCompressed);
         const Bytes junk = randomBytes(3000, 5);
         b.insert(b.end(), junk.begin(), junk.end());
         return b;
       },
       kBinary, 16, {"PAGEFEED"}},
      {"first_header_cut_short",
       [] {
         Bytes b = rawRaster({{header(64, 3, 64), dotLines(3, 64)}});
         b.resize(4 + 1000);
         return b;
       },
       kBinary, 16, {"PAGEFEED"}},
      {"page_cut_inside_its_lines",
       [] {
         Bytes b = rawRaster({{header(64, 10, 64), dotLines(10, 64)}});
         b.resize(b.size() - 5 * 64 - 20);
         return b;
       },
       kBinary, 16, concat({kSetup, dotRows(4), {"PAGEFEED"}})},
      {"second_header_cut_short",
       [] {
         Bytes b = rawRaster({{header(64, 3, 64), dotLines(3, 64)}, {header(64, 3, 64), dotLines(3, 64)}});
         b.resize(4 + 1796 + 3 * 64 + 900);
         return b;
       },
       kBinary, 16, concat({kSetup, dotRows(3), {"PAGEFEED"}})},
      // libcups reads compressed lines ahead; a few stray bytes after the
      // last page are still seen.
      {"compressed_page_and_ten_stray_bytes",
       [] {
         Bytes b = test::writeRaster(std::vector<test::TestPage>{test::grayPage(64, 3, [](uint32_t x, uint32_t) {
                                       return static_cast<uint8_t>(x == 0 ? 255 : 0);
                                     })},
                                     CUPS_RASTER_WRITE_COMPRESSED);
         const Bytes junk = randomBytes(10, 3);
         b.insert(b.end(), junk.begin(), junk.end());
         return b;
       },
       kBinary, 16, concat({kSetup, dotRows(3), {"PAGEFEED"}})},
  };
}

std::vector<InputCase> headerCases() {
  return {
      // libcups refuses these: the job ends as at the end of the stream, but
      // bytes were there that are no header.
      {"width_and_line_0", [] { return rawRaster({{header(0, 4, 0), {}}}); }, kBinary, 16, {"PAGEFEED"}},
      {"height_0_ends_the_stream",
       [] { return rawRaster({{header(64, 0, 64), {}}, {header(64, 2, 64), dotLines(2, 64)}}); }, kBinary, 16,
       {"PAGEFEED"}},
      {"line_of_2^31_bytes", [] { return rawRaster({{header(1U << 31, 4, 1U << 31), dotLines(4, 64)}}); }, kBinary, 16,
       {"PAGEFEED"}},
      {"width_and_line_2^32-1",
       [] { return rawRaster({{header(0xFFFFFFFF, 4, 0xFFFFFFFF), dotLines(4, 64)}}); }, kBinary, 16, {"PAGEFEED"}},
      {"24_bits_in_lines_of_no_whole_pixel",
       [] {
         cups_page_header2_t h = header(64, 2, 64);
         h.cupsBitsPerPixel = 24;
         return rawRaster({{h, Bytes(128, 0)}});
       },
       kBinary, 16, {"PAGEFEED"}},
      // libcups hands these on; the filter refuses them before any buffer.
      {"width_and_line_2^31-1",
       [] { return rawRaster({{header(0x7FFFFFFF, 4, 0x7FFFFFFF), dotLines(4, 64)}}); }, kBinary, 16, {"PAGEFEED"}},
      {"width_2^32-1_line_2^31-1",
       [] { return rawRaster({{header(0xFFFFFFFF, 4, 0x7FFFFFFF), dotLines(4, 64)}}); }, kBinary, 16, {"PAGEFEED"}},
      {"compressed_width_2^24",
       [] { return rawRaster({{header(1U << 24, 4, 1U << 24), Bytes(64, 0)}}, kSyncCompressed); }, kBinary, 16,
       {"PAGEFEED"}},
      {"width_8193", [] { return rawRaster({{header(8193, 2, 8193), blackLines(2, 8193)}}); }, kBinary, 16,
       {"PAGEFEED"}},
      {"line_of_65537_bytes", [] { return rawRaster({{header(8192, 2, 65537), blackLines(2, 65537)}}); }, kBinary, 16,
       {"PAGEFEED"}},
      {"lines_shorter_than_the_width", [] { return rawRaster({{header(64, 4, 32), dotLines(4, 32)}}); }, kBinary, 16,
       {"PAGEFEED"}},
      {"1_bit",
       [] {
         cups_page_header2_t h = header(64, 4, 8);
         h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
         return rawRaster({{h, Bytes(32, 0xFF)}});
       },
       kBinary, 16, {"PAGEFEED"}},
      {"16_bits",
       [] {
         cups_page_header2_t h = header(64, 4, 128);
         h.cupsBitsPerColor = h.cupsBitsPerPixel = 16;
         return rawRaster({{h, Bytes(512, 0xFF)}});
       },
       kBinary, 16, {"PAGEFEED"}},
      {"24_bits_rgb",
       [] {
         cups_page_header2_t h = header(64, 4, 192);
         h.cupsBitsPerPixel = 24;
         h.cupsColorSpace = CUPS_CSPACE_RGB;
         h.cupsNumColors = 3;
         return rawRaster({{h, Bytes(768, 0xFF)}});
       },
       kBinary, 16, {"PAGEFEED"}},
      {"refused_second_page_ends_the_job",
       [] { return rawRaster({{header(64, 2, 64), dotLines(2, 64)}, {header(64, 2, 32), dotLines(2, 32)}}); }, kBinary,
       16, concat({kSetup, dotRows(2), {"PAGEFEED"}})},
      // The final paper feed is counted at the first page's resolution.
      {"resolution_of_2^31_with_a_paper_feed",
       [] {
         cups_page_header2_t h = header(64, 2, 64);
         h.HWResolution[0] = h.HWResolution[1] = 1U << 31;
         return rawRaster({{h, dotLines(2, 64)}});
       },
       kBinary + " ZpFormFeedMode=No ZpPaperFeed=4", 16, {"PAGEFEED", "LF 0", "PAGEFEED"}},
      {"second_page_of_2^31_dpi",
       [] {
         cups_page_header2_t h = header(64, 2, 64);
         h.HWResolution[0] = h.HWResolution[1] = 1U << 31;
         return rawRaster({{header(64, 2, 64), dotLines(2, 64)}, {h, dotLines(2, 64)}});
       },
       kBinary + " ZpFormFeedMode=No ZpPaperFeed=4", 16,
       concat({test::letterSetup(0, 0), dotRows(2), {"PAGEFEED", "LF 255", "LF 255", "LF 90", "PAGEFEED"}})},
      {"resolution_of_9600_is_fed",
       [] {
         cups_page_header2_t h = header(64, 2, 64);
         h.HWResolution[0] = h.HWResolution[1] = 9600;
         return rawRaster({{h, dotLines(2, 64)}});
       },
       kBinary + " ZpFormFeedMode=No ZpPaperFeed=4", 0,
       concat({test::letterSetup(0, 0), dotRows(2), {"PAGEFEED"}, CommandList(75, "LF 255"), {"LF 75", "PAGEFEED"}})},
      // Sizes the filter prints: a claim beyond the data costs nothing, and
      // the page that stops short of its height fails the job.
      {"width_0_with_lines", [] { return rawRaster({{header(0, 4, 64), dotLines(4, 64)}}); }, kBinary, 0,
       concat({kSetup, {"PAGEFEED"}})},
      {"height_2^31_three_lines", [] { return rawRaster({{header(64, 1U << 31, 64), dotLines(3, 64)}}); }, kBinary, 16,
       concat({kSetup, dotRows(3), {"PAGEFEED"}})},
      {"height_2^32-1_three_lines", [] { return rawRaster({{header(64, 0xFFFFFFFF, 64), dotLines(3, 64)}}); }, kBinary,
       16, concat({kSetup, dotRows(3), {"PAGEFEED"}})},
      {"widest_lines_height_2^32-1",
       [] { return rawRaster({{header(8192, 0xFFFFFFFF, 65536), blackLines(3, 65536)}}); }, kBinary, 16,
       concat({kSetup, repeated({"RASTER 1024: FF\u00D71024"}, 3, "LF 1"), {"PAGEFEED"}})},
      {"line_one_byte_longer_than_the_width", [] { return rawRaster({{header(64, 3, 65), blackLines(3, 65)}}); },
       kBinary, 0, concat({kSetup, repeated({"RASTER 8: FF\u00D78"}, 3, "LF 1"), {"PAGEFEED"}})},
  };
}

std::string caseName(const ::testing::TestParamInfo<InputCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Stream, BadInput, ::testing::ValuesIn(streamCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Header, BadInput, ::testing::ValuesIn(headerCases()), caseName);

// --- a raster cut short -------------------------------------------------

// Every cut of a job prints a prefix of the whole job's stream and then one
// page feed: the lines read before the cut, never a command cut in two.
// Cuts inside the sync word leave no raster and print nothing; a cut right
// after the sync word or a whole page (`cleanEnds`) is a raster that simply
// ends (0), every other cut one that breaks off (16).
void expectEveryCutPrintsAPrefix(const Bytes& raster, const std::vector<std::size_t>& cuts,
                                 const std::vector<std::size_t>& cleanEnds) {
  const FilterRun whole = runCase(raster, kBinary);
  ASSERT_EQ(whole.status, 0);
  const CommandList all = commandList(whole.out);
  double slowest = 0;
  long largest = 0;
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(raster.size()));
    const FilterRun r = runCase(Bytes(raster.begin(), raster.begin() + static_cast<long>(cut)), kBinary);
    slowest = std::max(slowest, r.seconds);
    largest = std::max(largest, r.maxRssKiB);
    if (cut < 4) {
      EXPECT_EQ(r.status, 16);
      EXPECT_TRUE(r.out.empty());
      continue;
    }
    const bool clean = std::find(cleanEnds.begin(), cleanEnds.end(), cut) != cleanEnds.end();
    EXPECT_EQ(r.status, clean ? 0 : 16);
    const CommandList list = commandList(r.out);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), "PAGEFEED");
    ASSERT_LE(list.size() - 1, all.size());
    EXPECT_TRUE(std::equal(list.begin(), list.end() - 1, all.begin()));
  }
  std::printf("    %zu cuts, slowest %.3f s, largest %ld KiB\n", cuts.size(), slowest, largest);
  FilterRun worst;
  worst.seconds = slowest;
  worst.maxRssKiB = largest;
  expectBounded(worst, 10, 64 * 1024);
}

std::vector<test::TestPage> twoDotPageList() {
  const auto dots = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x == y % 64 ? 255 : 0); };
  return {test::grayPage(64, 10, dots), test::grayPage(64, 5, dots)};
}

std::vector<uint8_t> twoDotPages(cups_mode_t mode) { return test::writeRaster(twoDotPageList(), mode); }

// Where the two-page raster may end cleanly: after its sync word and after
// its first page.
std::vector<std::size_t> twoDotPagesCleanEnds(cups_mode_t mode) {
  const std::vector<test::TestPage> pages = twoDotPageList();
  return {4, test::writeRaster(std::span<const test::TestPage>(pages.data(), 1), mode).size()};
}

TEST(CutRaster, UncompressedAtTheSyncWordHeadersAndLines) {
  const Bytes raster = twoDotPages(CUPS_RASTER_WRITE);
  ASSERT_EQ(raster.size(), 4U + 1796 + 640 + 1796 + 320);
  // In the sync word, in and at the end of each header, inside and between
  // lines, and at the end of each page.
  std::vector<std::size_t> cuts = {0, 1, 2, 3, 4, 5, 100, 372, 900, 1799, 1800, 1801, 1863, 1864, 1865, 2000, 2439,
                                   2440, 2441, 3000, 4235, 4236, 4237, 4300, 4555};
  ASSERT_EQ(twoDotPagesCleanEnds(CUPS_RASTER_WRITE), (std::vector<std::size_t>{4, 2440}));
  expectEveryCutPrintsAPrefix(raster, cuts, twoDotPagesCleanEnds(CUPS_RASTER_WRITE));
}

TEST(CutRaster, CompressedAtEveryFewBytes) {
  const Bytes raster = twoDotPages(CUPS_RASTER_WRITE_COMPRESSED);
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut < raster.size(); cut += cut < 8 ? 1 : 29) cuts.push_back(cut);
  const std::vector<std::size_t> cleanEnds = twoDotPagesCleanEnds(CUPS_RASTER_WRITE_COMPRESSED);
  // Around the end of the first page too, where libcups' read-ahead would
  // hide a cut from a count of the bytes read.
  for (std::size_t cut = cleanEnds[1] - 3; cut <= cleanEnds[1] + 3; ++cut) cuts.push_back(cut);
  expectEveryCutPrintsAPrefix(raster, cuts, cleanEnds);
}

TEST(CutRaster, TheLinesBeforeTheCutArePrintedAndTheJobFails) {
  const Bytes raster = rawRaster({{header(64, 10, 64), dotLines(10, 64)}});
  const std::size_t lineStart = 4 + sizeof(cups_page_header2_t);
  for (const uint32_t lines : {0U, 1U, 4U, 9U}) {
    const FilterRun r = runCase(Bytes(raster.begin(), raster.begin() + static_cast<long>(lineStart + lines * 64 + 17)),
                                kBinary);
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(commandList(r.out), concat({kSetup, dotRows(lines), {"PAGEFEED"}})) << lines;
  }
}

std::size_t countOf(const CommandList& list, const std::string& command) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), command));
}

// --- where a raster ends, in every kind of stream -------------------------

// Of a compressed stream libcups reads ahead, so what follows the last page
// may already sit in libcups' buffer when the next header is asked for; an
// uncompressed stream is read as asked. Either way the verdict is the same:
// the raster ends cleanly right after its opening or a whole page, and any
// byte after that which is no header breaks it, a few, more than a header,
// or a header cut short.
struct StreamKind {
  const char* name;
  std::size_t openingBytes;  // the sync word, and Apple raster's file header
  std::size_t headerBytes;
  std::function<Bytes(const std::vector<test::TestPage>&)> write;
};

void PrintTo(const StreamKind& k, std::ostream* os) { *os << k.name; }

// The first version's stream, which libcups still reads and no longer
// writes: "RaSt", the short header, lines as they are.
Bytes firstVersionRaster(const std::vector<test::TestPage>& pages) {
  constexpr uint32_t kSyncFirstVersion = 0x52615374;
  Bytes bytes(sizeof kSyncFirstVersion);
  std::memcpy(bytes.data(), &kSyncFirstVersion, sizeof kSyncFirstVersion);
  for (const test::TestPage& page : pages) {
    const auto* h = reinterpret_cast<const uint8_t*>(&page.header);
    bytes.insert(bytes.end(), h, h + sizeof(cups_page_header_t));
    bytes.insert(bytes.end(), page.pixels.begin(), page.pixels.end());
  }
  return bytes;
}

std::vector<StreamKind> streamKinds() {
  const auto written = [](cups_mode_t mode) {
    return [mode](const std::vector<test::TestPage>& pages) { return test::writeRaster(pages, mode); };
  };
  return {
      {"first_version_uncompressed", 4, sizeof(cups_page_header_t), firstVersionRaster},
      {"uncompressed", 4, sizeof(cups_page_header2_t), written(CUPS_RASTER_WRITE)},
      {"compressed", 4, sizeof(cups_page_header2_t), written(CUPS_RASTER_WRITE_COMPRESSED)},
      {"pwg", 4, sizeof(cups_page_header2_t), written(CUPS_RASTER_WRITE_PWG)},
      {"apple", 12, 32, written(CUPS_RASTER_WRITE_APPLE)},
  };
}

class StreamEnd : public ::testing::TestWithParam<StreamKind> {};

TEST_P(StreamEnd, IsCleanOnlyAfterTheOpeningOrAWholePage) {
  const StreamKind& kind = GetParam();
  const auto dots = [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x == 0 ? 255 : 0); };
  const Bytes twoPages = kind.write({test::grayPage(64, 3, dots), test::grayPage(64, 3, dots)});
  const Bytes onePage = kind.write({test::grayPage(64, 3, dots)});
  ASSERT_GT(twoPages.size(), onePage.size() + kind.headerBytes);
  const Bytes opening(onePage.begin(), onePage.begin() + static_cast<long>(kind.openingBytes));
  const auto followedBy = [](Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  };
  // Half of the second page's header.
  const Bytes cutHeader(twoPages.begin() + static_cast<long>(onePage.size()),
                        twoPages.begin() + static_cast<long>(onePage.size() + kind.headerBytes / 2));

  // The streams the endings must print, byte for byte: the page feed alone,
  // and the page of three one-dot lines (Apple raster's gray is white at 255).
  const FilterRun none = runCase(opening, kBinary);
  ASSERT_EQ(commandList(none.out), CommandList{"PAGEFEED"});
  const FilterRun page = runCase(onePage, kBinary);
  const CommandList pageCommands = commandList(page.out);
  ASSERT_EQ(std::count_if(pageCommands.begin(), pageCommands.end(),
                          [](const std::string& c) { return c.starts_with("RASTER"); }),
            3)
      << ::testing::PrintToString(pageCommands);
  ASSERT_EQ(pageCommands.back(), "PAGEFEED");
  const Bytes& noPage = none.out;

  struct Ending {
    const char* name;
    Bytes input;
    int status;
    const Bytes& out;
  };
  const std::vector<Ending> endings = {
      {"after the opening", opening, 0, noPage},
      {"after the page", onePage, 0, page.out},
      {"opening and 10 stray bytes", followedBy(opening, randomBytes(10, 11)), 16, noPage},
      {"opening and a header cut short", followedBy(opening, cutHeader), 16, noPage},
      {"page and 10 stray bytes", followedBy(onePage, randomBytes(10, 12)), 16, page.out},
      {"page and 3000 bytes of garbage", followedBy(onePage, randomBytes(3000, 13)), 16, page.out},
      {"page and 100000 zero bytes", followedBy(onePage, Bytes(100000, 0)), 16, page.out},
      {"page and a header cut short", followedBy(onePage, cutHeader), 16, page.out},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    const FilterRun r = runCase(e.input, kBinary);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.out, e.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamEnd, ::testing::ValuesIn(streamKinds()),
                         [](const ::testing::TestParamInfo<StreamKind>& info) { return std::string(info.param.name); });

// --- many pages, long pages ---------------------------------------------

TEST(ManyPages, ThreeThousandOneLinePages) {
  const std::vector<RawPage> pages(3000, RawPage{header(64, 1, 64), dotLines(1, 64)});
  const FilterRun r = runCase(rawRaster(pages), kBinary);
  recordFigures(r);
  EXPECT_EQ(r.status, 0);
  CommandList expected = kSetup;
  for (int k = 0; k < 3000; ++k) expected.insert(expected.end(), {"RASTER 1: 80", "PAGEFEED"});
  EXPECT_EQ(commandList(r.out), expected);
  expectBounded(r, 30, 64 * 1024);
}

TEST(LongPages, LinesFromTheCapOnAreReadAndDropped) {
  // Compressed: a line repeated is one byte, so the raster stays small.
  for (const uint32_t height : {29900U, 100000U}) {
    SCOPED_TRACE(height);
    const FilterRun r = runCase(
        test::writeRaster(test::grayPage(64, height, [](uint32_t x, uint32_t) { return x == 0 ? 255 : 0; })), kBinary);
    recordFigures(r);
    EXPECT_EQ(r.status, 0);
    const CommandList list = commandList(r.out);
    EXPECT_EQ(countOf(list, "RASTER 1: 80"), 29900U);
    EXPECT_EQ(countOf(list, "LF 1"), 29899U);
    EXPECT_EQ(list.size(), kSetup.size() + 29900 + 29899 + 1);
    EXPECT_EQ(list.back(), "PAGEFEED");
    expectBounded(r, 30, 64 * 1024);
  }
}

// A compressed raster written line by line, so the test never holds the
// page whole: what the filter's peak size shows is the filter's own.
Bytes stripedRaster(uint32_t width, uint32_t height) {
  const int fd = ::memfd_create("raster", MFD_CLOEXEC);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
  cups_page_header2_t h = test::grayHeader(width, height);
  cupsRasterWriteHeader2(raster, &h);
  Bytes line(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) line[x] = static_cast<uint8_t>((x / 40 + y / 40) % 2 == 0 ? 60 : 200);
    cupsRasterWritePixels(raster, line.data(), width);
  }
  cupsRasterClose(raster);
  Bytes bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  ::close(fd);
  return bytes;
}

TEST(LongPages, AFullWidthPageOfAHundredThousandLinesTakesABandNotThePage) {
  // Held whole, its 2480 x 100000 gray pixels would take 236 MiB.
  const Bytes raster = stripedRaster(2480, 100000);
  const FilterRun r = runCase(raster, "ZpHalftonePattern=ZpErrorDiffusion");
  recordFigures(r);
  EXPECT_EQ(r.status, 0);
  const CommandList list = commandList(r.out);
  EXPECT_EQ(list.back(), "PAGEFEED");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const std::string& c) { return c.starts_with("ERROR"); }), 0);
  expectBounded(r, 60, 64 * 1024);
}

// --- job options ----------------------------------------------------------

const Bytes& threeDots() {
  static const Bytes raster = rawRaster({{header(64, 3, 64), dotLines(3, 64)}});
  return raster;
}

struct OptionsCase {
  const char* name;
  std::string options;
  CommandList setup;  // the job setup the options give; the page is always three dots
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class OddOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OddOptions, PrintTheJobWithTheSetupTheyGive) {
  const OptionsCase& c = GetParam();
  const FilterRun r = runCase(threeDots(), c.options);
  recordFigures(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(commandList(r.out), concat({c.setup, dotRows(3), {"PAGEFEED"}}));
  expectBounded(r, 10, 64 * 1024);
}

std::string manyOptions() {
  std::string text = kBinary;
  for (int k = 0; k < 5000; ++k) text += " key" + std::to_string(k) + "=value" + std::to_string(k);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddOptions,
    ::testing::Values(
        OptionsCase{"unknown_keys", kBinary + " Foo=bar ZpUnknown=1 ZpMirrored=ON Zp= =ON", kSetup},
        OptionsCase{"empty_values", kBinary + " ZpDensity= ZpMedia= ZpPaperFeed= ZpMirror= ZpReversal= media=",
                    test::letterSetup(150)},
        OptionsCase{"value_of_100000_bytes", kBinary + " media=" + std::string(100000, 'B'), kSetup},
        OptionsCase{"key_of_100000_bytes", kBinary + " " + std::string(100000, 'K') + "=1", kSetup},
        OptionsCase{"five_thousand_options", manyOptions(), kSetup},
        OptionsCase{"bytes_that_are_not_utf8", kBinary + " \xFF\xFE=\xC3\x28 media=\x80\x81\xFE ZpMirror=\xC0\xAF",
                    kSetup},
        OptionsCase{"unbalanced_quotes", kBinary + " ZpMirror='ON ZpReversal=\"ON", kSetup},
        OptionsCase{"unbalanced_braces", kBinary + " ZpMirror={ON ZpReversal=}", kSetup},
        OptionsCase{"control_characters", kBinary + " ZpMirror=\x01\x02 media=\t\n\r", kSetup}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return info.param.name; });

// --- the PPD --------------------------------------------------------------

struct PpdCase {
  const char* name;
  std::function<std::string(const test::TempDir&)> ppd;  // the value of $PPD; empty: unset
  CommandList setup;
};

void PrintTo(const PpdCase& c, std::ostream* os) { *os << c.name; }

class OddPpd : public ::testing::TestWithParam<PpdCase> {};

TEST_P(OddPpd, PrintsTheJobWithTheSetupItGives) {
  const PpdCase& c = GetParam();
  test::TempDir dir;
  const std::string ppd = c.ppd(dir);
  const FilterRun r = runCase(threeDots(), kBinary, ppd.empty() ? std::vector<std::string>{} : std::vector{"PPD=" + ppd});
  recordFigures(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(commandList(r.out), concat({c.setup, dotRows(3), {"PAGEFEED"}}));
  expectBounded(r, 10, 64 * 1024);
}

std::string writeBytes(const test::TempDir& dir, const Bytes& bytes) {
  const std::string path = dir.file("printer.ppd");
  test::writeFile(path, bytes);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddPpd,
    ::testing::Values(
        PpdCase{"unset", [](const test::TempDir&) { return std::string(); }, kSetup},
        PpdCase{"missing_file", [](const test::TempDir& d) { return d.file("none.ppd"); }, kSetup},
        PpdCase{"random_bytes", [](const test::TempDir& d) { return writeBytes(d, randomBytes(1 << 16, 5)); }, kSetup},
        PpdCase{"text_that_is_no_ppd",
                [](const test::TempDir& d) {
                  const std::string text = "*DefaultZpDensity: 9\n*OpenUI *ZpDensity: PickOne\nnot a PPD\n";
                  return writeBytes(d, Bytes(text.begin(), text.end()));
                },
                kSetup},
        PpdCase{"the_printers_own_ppd", [](const test::TempDir&) { return std::string(VK208_SOURCE_DIR "/ppd/vk208.ppd"); },
                test::letterSetup(125)},
        PpdCase{"absurd_defaults",
                [](const test::TempDir& d) {
                  return test::writeTestPpd(d.path(), {{"ZpDensity", "99999999999999999999"},
                                                       {"ZpPaperFeed", "-7"},
                                                       {"ZpFormFeedMode", "Bogus"},
                                                       {"ZpMedia", std::string(40, 'E')},
                                                       {"ZpHalftonePattern", "ZpNone"},
                                                       {"PageSize", "Custom.1x99999in"}});
                },
                // Density capped at 10 (250); the sheet length of a custom
                // page size is the page's own.
                test::setupCommands(0, 250, 1, 0, 308, "LENGTH 3")},
        PpdCase{"a_ppd_of_two_thousand_options",
                [](const test::TempDir& d) {
                  std::vector<std::pair<std::string, std::string>> defaults;
                  for (int k = 0; k < 2000; ++k) defaults.push_back({"Option" + std::to_string(k), "Choice"});
                  defaults.push_back({"ZpDensity", "3"});
                  return test::writeTestPpd(d.path(), defaults);
                },
                test::letterSetup(75)}),
    [](const ::testing::TestParamInfo<PpdCase>& info) { return info.param.name; });

// A PPD that is no regular file is refused before anything is read from it:
// libcups reads a PPD to its end, so a FIFO nobody writes would hold the job
// for ever (and SIGTERM with it), /dev/zero would fill memory.
struct NotAFileCase {
  const char* name;
  std::string (*ppd)(const test::TempDir&);
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotARegularPpd : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(NotARegularPpd, EndsTheJobAtOnceAsBadInput) {
  test::TempDir dir;
  const std::string ppd = GetParam().ppd(dir);
  const FilterRun r = runCase(threeDots(), kBinary, {"PPD=" + ppd});
  EXPECT_EQ(r.status, 16);
  EXPECT_TRUE(r.out.empty()) << commandList(r.out).size() << " commands printed";
  expectBounded(r, 2, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotARegularPpd,
    ::testing::Values(NotAFileCase{"directory", [](const test::TempDir& d) { return d.path(); }},
                      NotAFileCase{"endless_zero_bytes", [](const test::TempDir&) { return std::string("/dev/zero"); }},
                      NotAFileCase{"fifo_nobody_writes",
                                   [](const test::TempDir& d) {
                                     const std::string fifo = d.file("printer.ppd");
                                     ::mkfifo(fifo.c_str(), 0600);
                                     return fifo;
                                   }}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vk208
