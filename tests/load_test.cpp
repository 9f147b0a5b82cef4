// Load: 64 filter processes at once, each a multi-page job of its own, as a
// busy print server runs them. Every stream must be complete and the same
// as the job's stream when it runs alone; in debug mode, with all 64 in one
// sandbox sharing the debug directory, every debug file must belong to its
// own job: its name carries the job id, the print data capture holds that
// job's stream and the raster capture that job's input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "command/stream_decoder.h"
#include "support/raster_writer.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;
using test::FilterInvocation;
using test::FilterRun;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr int kJobs = 64;
const std::string kOptions = "ZpHalftonePattern=ZpErrorDiffusion";

// Fixed-width ids, so no id is part of another.
std::string jobId(int k) { return vk208::joined({"L", std::to_string(1000 + k)}); }

// Three pages whose content depends on the job: streams of two jobs never
// agree by chance.
Bytes jobRaster(int k) {
  const auto seed = static_cast<uint32_t>(k);
  return test::writeRaster(std::vector<test::TestPage>{
      test::grayPage(640, 90, [seed](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * (seed + 3) + y * 5) & 0xFF); }),
      test::grayPage(320, 30 + seed, [seed](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x == (y + seed) % 320 ? 255 : 0); }),
      test::grayPage(480, 40, [seed](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x ^ y ^ seed) * 7); })});
}

// Starts one process with stdin and stdout on the given files.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv, const std::string& in,
            const std::string& out) {
  std::vector<std::string> env = test::withPath(extraEnv);
  std::vector<char*> argv = test::execArray(args);
  std::vector<char*> envp = test::execArray(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for every process, killing what is still running after the bound.
std::vector<int> waitAll(const std::vector<pid_t>& pids, std::chrono::seconds bound) {
  std::vector<int> statuses(pids.size(), -1);
  std::vector<bool> done(pids.size(), false);
  const auto start = std::chrono::steady_clock::now();
  std::size_t left = pids.size();
  while (left > 0) {
    for (std::size_t k = 0; k < pids.size(); ++k) {
      if (done[k]) continue;
      int status = 0;
      const pid_t r = pids[k] < 0 ? pids[k] : waitpid(pids[k], &status, WNOHANG);
      if (r == 0) continue;
      done[k] = true;
      --left;
      if (r > 0) statuses[k] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() - start > bound) {
      for (std::size_t k = 0; k < pids.size(); ++k) {
        if (!done[k] && pids[k] > 0) {
          kill(pids[k], SIGKILL);
          waitpid(pids[k], nullptr, 0);
        }
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return statuses;
}

// The jobs' inputs on disk, and each job's stream when it runs alone.
struct Jobs {
  TempDir dir;
  std::vector<Bytes> rasters;
  std::vector<Bytes> alone;

  Jobs() {
    for (int k = 0; k < kJobs; ++k) {
      rasters.push_back(jobRaster(k));
      test::writeFile(input(k), rasters.back());
      FilterInvocation inv;
      inv.sandbox = false;
      inv.jobId = jobId(k);
      inv.options = kOptions;
      inv.input = rasters.back();
      const FilterRun r = test::runFilterBinary(inv);
      EXPECT_EQ(r.status, 0);
      const DecodedStream decoded = decodeStream(r.out);
      EXPECT_FALSE(decoded.error);
      alone.push_back(r.out);
    }
  }
  std::string input(int k) const { return dir.file("in_" + jobId(k) + ".ras"); }
  std::string output(int k) const { return dir.file("out_" + jobId(k) + ".prn"); }
};

const Jobs& jobs() {
  static const Jobs all;
  return all;
}

TEST(Load, SixtyFourJobsAtOncePrintAsTheyDoAlone) {
  const Jobs& j = jobs();
  for (int k = 0; k < kJobs; ++k) {
    for (int other = 0; other < k; ++other) ASSERT_NE(j.alone[k], j.alone[other]);
  }
  std::vector<pid_t> pids;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kJobs; ++k) {
    pids.push_back(spawn({VK208_FILTER_PATH, jobId(k), "user", "title", "1", kOptions}, {}, j.input(k), j.output(k)));
  }
  const std::vector<int> statuses = waitAll(pids, std::chrono::seconds(240));
  std::printf("    %d jobs in %.2f s\n", kJobs,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  for (int k = 0; k < kJobs; ++k) {
    SCOPED_TRACE(jobId(k));
    EXPECT_EQ(statuses[k], 0);
    EXPECT_EQ(test::readFile(j.output(k)), j.alone[k]);
  }
}

TEST(Load, SixtyFourDebugJobsInOneDebugDirectoryKeepTheirFilesApart) {
  if (const std::string why = test::sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const Jobs& j = jobs();
  TempDir work;
  // All jobs start together inside one sandbox; each records its status.
  // The ids come as arguments: in the environment, every job's parameter
  // dump would show them all.
  const std::string script =
      "for id in \"$@\"; do (\"$FILTER\" \"$id\" user title 1 \"$OPTIONS\" < \"$IN/in_$id.ras\" > \"$OUT/out_$id.prn\"; "
      "echo $? > \"$OUT/status_$id\") & done; wait";
  const std::string exported = work.file("exported");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = {VK208_SANDBOX_PATH, "--setup", "mkdir -p /var/tmp/vk208/DEBUG", "--export", exported,
                                   "--", "/bin/sh", "-c", script, "sh"};
  for (int k = 0; k < kJobs; ++k) args.push_back(jobId(k));
  const pid_t pid = spawn(args,
                          {"FILTER=" VK208_FILTER_PATH, "OPTIONS=" + kOptions, "IN=" + j.dir.path(),
                           "OUT=" + work.path()},
                          "/dev/null", work.file("sandbox.out"));
  const std::vector<int> sandbox = waitAll({pid}, std::chrono::seconds(300));
  std::printf("    %d debug jobs in %.2f s\n", kJobs,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ASSERT_EQ(sandbox[0], 0);

  // Each file of the debug directory by its job: the id in its name.
  const std::regex named(R"((statuslog|filterParam|sendData|rasDat|rasterData)_(L1[0-9]{3})_[0-9]+(.*))");
  std::map<std::string, std::map<std::string, fs::path>> byJob;
  for (const auto& entry : fs::directory_iterator(exported + "/vk208/DEBUG")) {
    const std::string name = entry.path().filename().string();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, named)) << name;
    ASSERT_TRUE(entry.is_regular_file()) << name;
    const std::string kind = m[1].str() + m[3].str();
    EXPECT_TRUE(byJob[m[2].str()].emplace(kind, entry.path()).second) << "two " << kind << " for " << m[2].str();
  }
  ASSERT_EQ(byJob.size(), static_cast<std::size_t>(kJobs));
  for (int k = 0; k < kJobs; ++k) {
    const std::string id = jobId(k);
    SCOPED_TRACE(id);
    EXPECT_EQ(test::readFile(work.file("status_" + id)), (Bytes{'0', '\n'}));
    const Bytes printed = test::readFile(work.file("out_" + id + ".prn"));
    EXPECT_EQ(printed, j.alone[k]);
    const std::map<std::string, fs::path>& files = byJob[id];
    std::vector<std::string> kinds;
    for (const auto& [kind, path] : files) kinds.push_back(kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"filterParam.log", "rasDat", "rasterData_p1.png", "rasterData_p2.png",
                                               "rasterData_p3.png", "sendData.prn", "statuslog.log"}));
    if (files.count("sendData.prn") != 0) {
      EXPECT_EQ(test::readFile(files.at("sendData.prn").string()), printed);
    }
    if (files.count("rasDat") != 0) {
      EXPECT_EQ(test::readFile(files.at("rasDat").string()), j.rasters[k]);
    }
    if (files.count("filterParam.log") != 0) {
      const Bytes dump = test::readFile(files.at("filterParam.log").string());
      const std::string text(dump.begin(), dump.end());
      EXPECT_NE(text.find(id), std::string::npos);
      for (int other = 0; other < kJobs; ++other) {
        if (other != k) {
          EXPECT_EQ(text.find(jobId(other)), std::string::npos) << jobId(other);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vk208
