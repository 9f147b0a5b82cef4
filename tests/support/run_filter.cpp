/*
 * Runs a program as a child process with redirected standard streams and collects its exit status,
 * output, elapsed time and peak memory. runFilterBinary stores the input in a temporary directory,
 * builds arguments and environment, spawns the child, polls it until it ends or times out, and
 * then reads the output files. That directory goes away when the call returns, so the results are
 * copied into FilterRun first. sandboxUnavailable starts a trivial command through the same
 * sandbox to tell whether such runs can work.
 */
#include "support/run_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vk208::test {

TempDir::TempDir() {
  std::string pattern = "/tmp/vk208-test.XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure through its argument, so a failed removal does not
  // throw out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
      // added, and the word reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so callers cannot tell it from an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char*> execArray(std::vector<std::string>& words) {
  std::vector<char*> array;
  // The pointers lead into the strings themselves; adding to or changing words afterwards may
  // leave them dangling.
  for (std::string& w : words) array.push_back(w.data());
  array.push_back(nullptr);
  return array;
}

std::vector<std::string> withPath(std::vector<std::string> env) {
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

FilterRun runFilterBinary(const FilterInvocation& inv) {
  TempDir work;
  const std::string inputPath = work.file("input.ras");
  writeFile(inputPath, inv.input);

  std::vector<std::string> args;
  if (inv.sandbox) {
    args = {VK208_SANDBOX_PATH};
    if (!inv.sandboxSize.empty()) args.insert(args.end(), {"--size", inv.sandboxSize});
    if (!inv.setup.empty()) args.insert(args.end(), {"--setup", inv.setup});
    if (!inv.exportDir.empty()) args.insert(args.end(), {"--export", inv.exportDir});
    args.push_back("--");
  }
  args.push_back(VK208_FILTER_PATH);
  // An override replaces everything after the filter's name, so inputAsFile then adds no file
  // argument, though it still turns standard input into /dev/null.
  if (inv.argvOverride) {
    args.insert(args.end(), inv.argvOverride->begin(), inv.argvOverride->end());
  } else {
    args.insert(args.end(), {inv.jobId, "user", "title", "1", inv.options});
    if (inv.inputAsFile) args.push_back(inputPath);
  }

  std::vector<std::string> env = withPath(inv.env);
  std::vector<char*> argvPtrs = execArray(args);
  std::vector<char*> envPtrs = execArray(env);

  const std::string outPath = inv.stdoutPath.empty() ? work.file("stdout") : inv.stdoutPath;
  const std::string errPath = work.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // On a pipe the input cannot be rewound or read twice, as under CUPS; a
  // writer thread feeds it while the filter runs.
  int pipeFds[2] = {-1, -1};
  if (inv.inputOnPipe && !inv.inputAsFile) {
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open and never see its end. The copy made on descriptor 0 does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, inv.inputAsFile ? "/dev/null" : inputPath.c_str(), O_RDONLY, 0);
  }
  if (inv.closeStdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  FilterRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argvPtrs[0], &actions, nullptr, argvPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its read end so that a write fails once the readers are gone, instead of
  // blocking on a full pipe.
  if (pipeFds[0] >= 0) ::close(pipeFds[0]);
  if (spawned != 0) {
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    // The untouched result still has status -1, the mark of a run that could not start.
    return run;
  }
  std::thread feeder;
  if (pipeFds[1] >= 0) {
    ::signal(SIGPIPE, SIG_IGN);  // the filter may stop reading before the raster ends
    // The thread borrows inv.input by reference, which holds because it is joined before this
    // function returns.
    feeder = std::thread([fd = pipeFds[1], &bytes = inv.input] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }

  int status = 0;
  rusage usage{};
  for (;;) {
    // Polling without blocking lets the loop enforce the timeout; wait4 also delivers the resource
    // usage of the child.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(inv.timeoutSeconds)) {
      kill(pid, SIGKILL);
      // After the kill a blocking wait reaps the child, so no zombie stays behind and status is
      // filled in.
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Joined only after the child has ended: a feeder stuck on a full pipe is released when the last
  // read end closes.
  if (feeder.joinable()) feeder.join();
  run.maxRssKiB = usage.ru_maxrss;
  // An exit code of 3 stays 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!inv.closeStdout && inv.stdoutPath.empty()) run.out = readFile(outPath);
  const std::vector<uint8_t> err = readFile(errPath);
  run.err.assign(err.begin(), err.end());
  return run;
}

std::string sandboxUnavailable() {
  // The static makes the probe run once per process; later calls return the stored answer.
  static const std::string why = [] {
    std::vector<std::string> args = {VK208_SANDBOX_PATH, "--", "true"};
    std::vector<char*> argvPtrs = execArray(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argvPtrs[0], &actions, nullptr, argvPtrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::string("cannot start ") + VK208_SANDBOX_PATH;
    int status = 0;
    // Only an interrupted wait is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return std::string("no private mount namespace here (needs root or user namespaces) for ") + VK208_SANDBOX_PATH;
  }();
  return why;
}

}  // namespace vk208::test
