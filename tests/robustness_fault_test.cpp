// Faults around the filter: its output failing (closed, broken pipe, full
// disk), the diagnostics directories full or read-only, objects planted in
// them under the names the next job will use, job ids that try to leave
// them. In every case the exit status says what happened, no file is
// written outside its directory, no link is followed, and the printer gets
// exactly the stream of a fault-free run unless the fault is the output
// itself.
//
// Runs that touch /var/tmp/vk208 or /Users/Shared go through the sandbox
// (tools/sandbox.sh): a private mount namespace with fresh tmpfs
// mounts there, in which a shell prepares the fault and then becomes the
// filter (exec), so it knows the filter's pid and start tick in advance.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fnmatch.h>
#include <string>
#include <thread>
#include <vector>

#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;
using test::FilterInvocation;
using test::FilterRun;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr const char* kJobId = "42";
const std::string kOptions = "ZpHalftonePattern=ZpErrorDiffusion";

// Two pages whose printer stream is larger than a pipe's buffer and the
// 64 KiB disk below.
const Bytes& jobRaster() {
  static const Bytes raster = test::writeRaster(std::vector<test::TestPage>{
      test::grayPage(2400, 400, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 3 + y * 7) & 0xFF); }),
      test::grayPage(600, 40, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x ^ y); })});
  return raster;
}

// The job as the printer gets it with nothing wrong, without a PPD and with
// the printer's own.
Bytes faultFreeStream(const std::vector<std::string>& env) {
  FilterInvocation inv;
  inv.sandbox = false;
  inv.jobId = kJobId;
  inv.options = kOptions;
  inv.input = jobRaster();
  inv.env = env;
  const FilterRun r = test::runFilterBinary(inv);
  EXPECT_EQ(r.status, 0);
  return r.out;
}

const std::string kPpdEnv = "PPD=" VK208_SOURCE_DIR "/ppd/vk208.ppd";

const Bytes& referenceStream() {
  static const Bytes stream = faultFreeStream({});
  return stream;
}

const Bytes& referenceStreamWithPpd() {
  static const Bytes stream = faultFreeStream({kPpdEnv});
  return stream;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// --- running the filter ---------------------------------------------------

struct Job {
  std::string jobId = kJobId;
  std::vector<std::string> env;  // besides PATH
  std::string size;              // of the sandbox's /var/tmp
  std::string setup;             // shell run in the sandbox first
  // Shell run by the process that then becomes the filter: $$ is the
  // filter's pid, and "$@" its command line.
  std::string script = "exec \"$@\"";
  int stdoutFd = -2;             // -2: a file read back; -1: closed; else this descriptor
};

struct Outcome {
  int status = -1;
  Bytes out;
  double seconds = 0;
};

// Runs the job, through the sandbox unless told otherwise. The sandbox's
// /var/tmp/vk208 and /Users/Shared are copied into work/exported.
Outcome runWithFault(const Job& job, const TempDir& work, bool sandbox = true) {
  Outcome outcome;
  const std::string inputPath = work.file("input.ras");
  const std::string outPath = work.file("stdout");
  test::writeFile(inputPath, jobRaster());

  std::vector<std::string> args;
  if (sandbox) {
    args = {VK208_SANDBOX_PATH};
    if (!job.size.empty()) args.insert(args.end(), {"--size", job.size});
    if (!job.setup.empty()) args.insert(args.end(), {"--setup", job.setup});
    args.insert(args.end(), {"--export", work.file("exported"), "--", "/bin/sh", "-c", job.script, "sh"});
  }
  args.insert(args.end(), {VK208_FILTER_PATH, job.jobId, "user", "title", "1", kOptions});
  std::vector<std::string> env = test::withPath(job.env);
  std::vector<char*> argv = test::execArray(args);
  std::vector<char*> envp = test::execArray(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  if (job.stdoutFd == -2) {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (job.stdoutFd == -1) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, job.stdoutFd, 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (job.stdoutFd == -2) outcome.out = test::readFile(outPath);
  return outcome;
}

// Everything below dir, relative to it and sorted; links, directories and
// other objects are marked.
std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> entries;
  std::error_code error;
  if (!fs::exists(dir, error)) return entries;
  for (auto it = fs::recursive_directory_iterator(dir, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_status st = it->symlink_status();
    std::string name = fs::relative(it->path(), dir).string();
    if (fs::is_symlink(st)) {
      name += " -> link";
    } else if (fs::is_directory(st)) {
      name += "/";
    } else if (!fs::is_regular_file(st)) {
      name += " (special)";
    }
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> matching(const std::vector<std::string>& entries, const std::string& pattern) {
  std::vector<std::string> found;
  for (const std::string& e : entries) {
    if (fnmatch(pattern.c_str(), e.c_str(), 0) == 0) found.push_back(e);
  }
  return found;
}

// --- the output fails -----------------------------------------------------

TEST(OutputFaults, ClosedStandardOutputFailsTheJobAndWritesNothingElse) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir work;
  Job job;
  job.stdoutFd = -1;
  const Outcome r = runWithFault(job, work);
  EXPECT_EQ(r.status, 64);
  EXPECT_LE(r.seconds, 10.0);
  // No diagnostics were switched on, so nothing is left anywhere.
  EXPECT_EQ(treeOf(work.file("exported")), (std::vector<std::string>{"Shared/"}));
}

TEST(OutputFaults, DeviceFullFailsTheJob) {
  TempDir work;
  Job job;
  job.stdoutFd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(job.stdoutFd, 0);
  const Outcome r = runWithFault(job, work, false);
  ::close(job.stdoutFd);
  EXPECT_EQ(r.status, 64);
  EXPECT_LE(r.seconds, 10.0);
}

TEST(OutputFaults, APipeClosedBeforeTheJobFailsIt) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ::close(pipeFds[0]);
  TempDir work;
  Job job;
  job.stdoutFd = pipeFds[1];
  const Outcome r = runWithFault(job, work, false);
  ::close(pipeFds[1]);
  EXPECT_EQ(r.status, 64);
  EXPECT_LE(r.seconds, 10.0);
}

TEST(OutputFaults, APipeClosedInTheMiddleFailsTheJobAfterAPrefix) {
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_GT(referenceStream().size(), 64U * 1024);  // more than the pipe holds
  int pipeFds[2];
  // Close-on-exec: the filter must not hold the read end itself.
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  // The reader takes the first 20000 bytes, then goes away.
  Bytes received;
  std::thread reader([&] {
    uint8_t buffer[4096];
    while (received.size() < 20000) {
      const ssize_t n = ::read(pipeFds[0], buffer, std::min<std::size_t>(sizeof buffer, 20000 - received.size()));
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
    ::close(pipeFds[0]);
  });
  TempDir work;
  Job job;
  job.stdoutFd = pipeFds[1];
  const Outcome r = runWithFault(job, work, false);
  ::close(pipeFds[1]);
  reader.join();
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(received.size(), 20000U);
  EXPECT_TRUE(isPrefix(received, referenceStream()));
  EXPECT_LE(r.seconds, 10.0);
}

TEST(OutputFaults, AFullDiskBehindStandardOutputFailsTheJobAfterAPrefix) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_GT(referenceStream().size(), 64U * 1024);
  TempDir work;
  Job job;
  job.size = "64k";
  job.env = {"OUT=" + work.file("printed")};
  // The filter writes to a file on the sandbox's full /var/tmp, which is
  // then copied out.
  job.script = "\"$@\" > /var/tmp/printed; s=$?; cp /var/tmp/printed \"$OUT\"; exit $s";
  const Outcome r = runWithFault(job, work);
  EXPECT_EQ(r.status, 64);
  const Bytes printed = test::readFile(work.file("printed"));
  EXPECT_GT(printed.size(), 0U);
  EXPECT_LT(printed.size(), referenceStream().size());
  EXPECT_TRUE(isPrefix(printed, referenceStream()));
  EXPECT_LE(r.seconds, 10.0);
}

// --- the diagnostics directories fail ---------------------------------------

struct DirectoryFault {
  const char* name;
  std::string setup;
  int status;
  bool printed;  // the printer gets the reference stream (else nothing)
};

void PrintTo(const DirectoryFault& c, std::ostream* os) { *os << c.name; }

class DiagnosticsFault : public ::testing::TestWithParam<DirectoryFault> {};

TEST_P(DiagnosticsFault, LeavesThePrintAlone) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const DirectoryFault& c = GetParam();
  TempDir work;
  Job job;
  job.setup = c.setup;
  const Outcome r = runWithFault(job, work);
  EXPECT_EQ(r.status, c.status);
  if (c.printed) {
    EXPECT_EQ(r.out, referenceStream());
  } else {
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_LE(r.seconds, 20.0);
}

// A tmpfs of one page at the scratch directory, filled up.
const std::string kFullScratch =
    "mkdir -p /var/tmp/vk208 && mount -t tmpfs -o size=4k tmpfs /var/tmp/vk208 && mkdir -p ";
const std::string kFill = " && (head -c 65536 /dev/zero > /var/tmp/vk208/fill; true)";
const std::string kReadOnlyScratch =
    "mkdir -p /var/tmp/vk208 && mount -t tmpfs tmpfs /var/tmp/vk208 && mkdir -p /var/tmp/vk208/DEBUG "
    "/var/tmp/vk208/DEBUG_NOSEND /var/tmp/vk208/TIFF && mount -o remount,bind,ro /var/tmp/vk208";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticsFault,
    ::testing::Values(
        // Dumps and captures are cut short; the printer still gets it all.
        DirectoryFault{"debug_on_a_full_disk", kFullScratch + "/var/tmp/vk208/DEBUG" + kFill, 0, true},
        // The capture is the job's only output: losing it fails the job.
        DirectoryFault{"debug_without_sending_on_a_full_disk", kFullScratch + "/var/tmp/vk208/DEBUG_NOSEND" + kFill,
                       64, false},
        DirectoryFault{"page_images_on_a_full_disk", kFullScratch + "/var/tmp/vk208/TIFF" + kFill, 0, true},
        // No probe can be made: diagnostics stay off; page images fail.
        DirectoryFault{"everything_read_only", kReadOnlyScratch, 0, true},
        DirectoryFault{"timing_log_read_only",
                       "mkdir -p /Users/Shared/DEBUG_TIME && mount -o remount,bind,ro /Users", 0, true}),
    [](const ::testing::TestParamInfo<DirectoryFault>& info) { return info.param.name; });

// --- objects planted under the next job's names ---------------------------

// Plants one object per name: the pattern's TICK is replaced by every clock
// tick from just before now to six seconds on (the filter's names carry its
// start tick), $$ is the filter's pid.
std::string plant(const std::string& kind, const std::string& pattern) {
  return "python3 -c '"
         "import os, sys\n"
         "kind, target, pattern = sys.argv[1:4]\n"
         "t = int(os.times().elapsed * os.sysconf(\"SC_CLK_TCK\"))\n"
         "names = [pattern.replace(\"TICK\", str(t + i)) for i in range(-2, 600)] if \"TICK\" in pattern else [pattern]\n"
         "for n in names:\n"
         "    {\"symlink\": lambda: os.symlink(target, n), \"hardlink\": lambda: os.link(target, n),\n"
         "     \"fifo\": lambda: os.mkfifo(n), \"dir\": lambda: os.mkdir(n)}[kind]()\n"
         "' " +
         kind + " /var/tmp/vk208/target \"" + pattern + "\" && exec \"$@\"";
}

struct PlantCase {
  const char* name;
  std::string kind;     // symlink, hardlink, fifo, dir
  std::string pattern;  // path of the planted names
  int status;
  bool printed;         // the printer gets the fault-free stream (else nothing)
  bool debugOn = true;  // the job still runs in debug mode and captures what it prints
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedObject : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedObject, IsNeitherFollowedNorReplaced) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const PlantCase& c = GetParam();
  TempDir work;
  Job job;
  job.setup = "mkdir -p /var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF && echo keep > /var/tmp/vk208/target";
  job.env = {kPpdEnv};
  job.script = plant(c.kind, c.pattern);
  const Outcome r = runWithFault(job, work);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.printed ? referenceStreamWithPpd() : Bytes{});
  EXPECT_EQ(test::readFile(work.file("exported/vk208/target")), (Bytes{'k', 'e', 'e', 'p', '\n'}));

  const std::vector<std::string> debugFiles = treeOf(work.file("exported/vk208/DEBUG"));
  const std::vector<std::string> captures = matching(debugFiles, "sendData_42_[0-9]*.prn");
  if (c.printed && c.debugOn) {
    ASSERT_EQ(captures.size(), 1U);
    EXPECT_EQ(test::readFile(work.file("exported/vk208/DEBUG/" + captures.front())), r.out);
  } else if (!c.debugOn) {
    EXPECT_TRUE(captures.empty());
  }

  // Every planted name still holds what was planted there.
  const std::string dir = fs::path(c.pattern).parent_path().string();
  std::string glob = fs::path(c.pattern).filename().string();
  if (const auto at = glob.find("TICK"); at != std::string::npos) glob.replace(at, 4, "[0-9]*");
  if (const auto at = glob.find("$$"); at != std::string::npos) glob.replace(at, 2, "[0-9]*");
  const std::string exportedDir = work.file("exported") + dir.substr(std::string("/var/tmp").size());
  const std::vector<std::string> planted = matching(treeOf(exportedDir), glob + "*");
  ASSERT_FALSE(planted.empty());
  const char* marker = c.kind == "symlink" ? " -> link" : c.kind == "fifo" ? " (special)" : c.kind == "dir" ? "/" : "";
  for (const std::string& entry : planted) EXPECT_TRUE(entry.ends_with(marker)) << entry;
  EXPECT_LE(r.seconds, 20.0);
}

const std::string kDebug = "/var/tmp/vk208/DEBUG/";
const std::string kTiff = "/var/tmp/vk208/TIFF/";

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedObject,
    ::testing::Values(
        // The dumps and the print data capture are needed: the job stops.
        PlantCase{"filter_parameter_dump", "symlink", kDebug + "filterParam_42_TICK.log", 255, false},
        PlantCase{"ppd_dump", "symlink", kDebug + "ppdInfo_42_TICK.log", 255, false},
        PlantCase{"print_data_capture", "symlink", kDebug + "sendData_42_TICK.prn", 255, false},
        PlantCase{"print_data_capture_hard_link", "hardlink", kDebug + "sendData_42_TICK.prn", 255, false},
        PlantCase{"print_data_capture_directory", "dir", kDebug + "sendData_42_TICK.prn", 255, false},
        // The rest only costs its diagnostics.
        // A probe that cannot be made leaves diagnostics off.
        PlantCase{"debug_probe", "symlink", kDebug + "dummy", 0, true, false},
        PlantCase{"debug_probe_hard_link", "hardlink", kDebug + "dummy", 0, true, false},
        PlantCase{"status_log", "symlink", kDebug + "statuslog_42_TICK.log", 0, true},
        PlantCase{"status_log_hard_link", "hardlink", kDebug + "statuslog_42_TICK.log", 0, true},
        PlantCase{"status_log_fifo", "fifo", kDebug + "statuslog_42_TICK.log", 0, true},
        PlantCase{"raster_capture", "symlink", kDebug + "rasDat_42_TICK", 0, true},
        PlantCase{"raster_capture_fifo", "fifo", kDebug + "rasDat_42_TICK", 0, true},
        PlantCase{"raster_capture_hard_link", "hardlink", kDebug + "rasDat_42_TICK", 0, true},
        PlantCase{"raster_capture_page_image", "symlink", kDebug + "rasterData_42_TICK_p1.png", 0, true},
        PlantCase{"input_page_image", "symlink", kTiff + "inputData_J42_P1.png", 0, true},
        PlantCase{"input_page_image_hard_link", "hardlink", kTiff + "inputData_J42_P1.png", 0, true},
        PlantCase{"output_page_image", "symlink", kTiff + "outputData_J42_$$_P2.png", 0, true}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.name; });

// --- directories someone else made ----------------------------------------

// /var/tmp is everyone's: a scratch or debug directory made by another user
// (or a link made in its place) would hand that user every job's print
// data. Diagnostics stay off and nothing is written there.
struct ForeignCase {
  const char* name;
  std::string setup;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignDirectory : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignDirectory, SwitchesNothingOn) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir work;
  Job job;
  job.env = {"MARK=" + work.file("unowned")};
  // Another user is uid 65534; where ids cannot be changed (an unprivileged
  // sandbox), the case cannot be set up.
  job.setup = GetParam().setup + " || touch \"$MARK\"";
  job.env.push_back("LISTING=" + work.file("listing"));
  job.script = "\"$@\"; s=$?; find /var/tmp -type f > \"$LISTING\"; exit $s";
  const Outcome r = runWithFault(job, work);
  if (fs::exists(work.file("unowned"))) GTEST_SKIP() << "no other user to own the directories";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, referenceStream());
  EXPECT_EQ(test::readFile(work.file("listing")), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignDirectory,
    ::testing::Values(
        ForeignCase{"scratch_directory_of_another_user",
                    "mkdir -p /var/tmp/vk208/DEBUG && chmod -R 777 /var/tmp/vk208 && chown -R 65534 /var/tmp/vk208"},
        ForeignCase{"debug_directory_of_another_user",
                    "mkdir -p /var/tmp/vk208/DEBUG /var/tmp/vk208/DEBUG_NOSEND && chmod 777 /var/tmp/vk208/DEBUG "
                    "/var/tmp/vk208/DEBUG_NOSEND && chown 65534 /var/tmp/vk208/DEBUG /var/tmp/vk208/DEBUG_NOSEND"},
        ForeignCase{"scratch_directory_linked_by_another_user",
                    "mkdir -p /var/tmp/elsewhere/DEBUG && chmod -R 777 /var/tmp/elsewhere && "
                    "ln -s /var/tmp/elsewhere /var/tmp/vk208 && chown -h 65534 /var/tmp/vk208"}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

// --- job ids that try to leave the directories ----------------------------

TEST(HostileJobId, WritesNothingOutsideTheDebugAndPageImageDirectories) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const std::string id : {"../../x/y", "a/../../../../etc/evil", "..", "/var/tmp/vk208/TIFF/z"}) {
    SCOPED_TRACE(id);
    TempDir work;
    Job job;
    job.jobId = id;
    job.setup = "mkdir -p /var/tmp/vk208/DEBUG /var/tmp/vk208/TIFF";
    job.env = {"LISTING=" + work.file("listing")};
    // Everything in the sandbox's scratch trees after the job.
    job.script = "\"$@\"; s=$?; find /var/tmp /Users -mindepth 1 > \"$LISTING\"; exit $s";
    const Outcome r = runWithFault(job, work);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, referenceStream());
    const Bytes listing = test::readFile(work.file("listing"));
    std::vector<std::string> paths;
    std::string line;
    for (const uint8_t b : listing) {
      if (b == '\n') {
        paths.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(b);
      }
    }
    ASSERT_FALSE(paths.empty());
    std::size_t debugFiles = 0;
    std::size_t pageImages = 0;
    for (const std::string& path : paths) {
      if (path.starts_with(kDebug)) {
        EXPECT_EQ(path.find('/', kDebug.size()), std::string::npos) << path;
        ++debugFiles;
      } else if (path.starts_with(kTiff)) {
        EXPECT_EQ(path.find('/', kTiff.size()), std::string::npos) << path;
        ++pageImages;
      } else {
        EXPECT_TRUE(path == "/var/tmp/vk208" || path == "/var/tmp/vk208/DEBUG" || path == "/var/tmp/vk208/TIFF" ||
                    path == "/Users/Shared")
            << path;
      }
    }
    // Status log, parameter dump, raster capture and its two page images,
    // print data capture (no PPD, so no PPD dump); two images per page.
    EXPECT_EQ(debugFiles, 6U);
    EXPECT_EQ(pageImages, 4U);
  }
}

TEST(HostileJobId, OneLongerThanAFileNameStopsTheDebugJobAndPrintsNormally) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string id(300, '7');
  TempDir debugWork;
  Job debug;
  debug.jobId = id;
  debug.setup = "mkdir -p /var/tmp/vk208/DEBUG";
  const Outcome inDebug = runWithFault(debug, debugWork);
  // The parameter dump cannot be named: the run stops before printing.
  EXPECT_EQ(inDebug.status, 255);
  EXPECT_TRUE(inDebug.out.empty());
  EXPECT_EQ(treeOf(debugWork.file("exported/vk208")), (std::vector<std::string>{"DEBUG/"}));

  TempDir plainWork;
  Job plain;
  plain.jobId = id;
  const Outcome normal = runWithFault(plain, plainWork);
  EXPECT_EQ(normal.status, 0);
  EXPECT_EQ(normal.out, referenceStream());
}

}  // namespace
}  // namespace vk208
