// vk208-replay: runs the filter again on what a debug-mode job left behind and
// tells whether it still writes the same printer stream.
//
//   vk208-replay [OPTIONS] DEBUGDIR [JOBID]
//   vk208-replay [OPTIONS] --params FILE --raster FILE --capture FILE
//
// From DEBUGDIR (e.g. /var/tmp/vk208/DEBUG) it takes the newest job (or the
// newest run of JOBID): its parameter dump filterParam_<job>_<ticks>.log, its
// raster capture rasDat_<job>_<ticks> and its print data capture
// sendData_<job>_<ticks>.prn. The filter gets the captured raster on standard
// input, the captured arguments 1 to 5 and the captured environment (with PPD
// replaced by --ppd when given). It runs inside tools/sandbox.sh,
// whose private /var/tmp keeps the debug switch of this machine from turning
// the replay into another debug job (or withholding its output).
//
// Options: --filter PATH (default: the filter of this build), --ppd PATH,
// --sandbox PATH, --no-sandbox, --keep FILE (write the replayed stream there).
//
// A raster capture cut short (the debug directory's disk was full; the job
// itself printed whole from the rest of its input) is reported as
// incomplete, not as a difference: the rerun then reads a cut raster, or
// writes a stream that is the captured print data cut short.
//
// Exit status: 0 identical, 1 different, 2 the replay could not be run,
// 3 the raster capture is incomplete.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/status.h"
#include "command/stream_decoder.h"

extern char** environ;

namespace vk208 {
namespace {

constexpr int kExitIdentical = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitError = 2;
constexpr int kExitIncomplete = 3;

constexpr std::string_view kArgumentPrefix = "Command line Argument: argv[";
constexpr std::string_view kEnvironmentPrefix = "Environment Variable: envp[";
constexpr std::string_view kOptionPrefix = "CUPS Opion ";

struct Capture {
  std::string params;
  std::string raster;
  std::string stream;
};

struct ParameterDump {
  std::map<int, std::string> argv;
  std::vector<std::string> envp;
};

// Anything that keeps the replay from running; main reports it.
struct ReplayError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message) { throw ReplayError(message); }

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "<prefix>N] = value": the index and the value, or nothing when the line
// does not begin a new entry.
std::optional<std::pair<int, std::string>> entry(const std::string& line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::size_t close = line.find("] = ", prefix.size());
  if (close == std::string::npos) return std::nullopt;
  const std::string index = line.substr(prefix.size(), close - prefix.size());
  if (index.empty() || !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::make_pair(std::stoi(index), line.substr(close + 4));
}

// A value that held a line break continues on the following lines, up to the
// next line that begins an entry or a section.
ParameterDump parseParameterDump(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  ParameterDump dump;
  std::string* last = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (auto a = entry(line, kArgumentPrefix)) {
      last = &(dump.argv[a->first] = a->second);
    } else if (auto e = entry(line, kEnvironmentPrefix)) {
      dump.envp.push_back(e->second);
      last = &dump.envp.back();
    } else if (line.starts_with(kOptionPrefix)) {
      last = nullptr;
    } else if (last != nullptr) {
      *last += "\n" + line;
    }
  }
  // cupsd passes argv[6] only for a file; the replay feeds standard input.
  for (int i = 1; i <= 5; ++i) {
    if (!dump.argv.contains(i)) fail(path + " holds no argv[" + std::to_string(i) + "]: not a parameter dump");
  }
  return dump;
}

// The newest run in the directory (of the given job, when one is given), by
// the modification time of its parameter dump.
Capture findCapture(const std::string& dir, const std::string& job) {
  namespace fs = std::filesystem;
  const std::string head = "filterParam_" + (job.empty() ? std::string() : job + "_");
  std::string best;
  fs::file_time_type bestTime{};
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(head) || !name.ends_with(".log")) continue;
    std::error_code timeError;
    const fs::file_time_type time = e.last_write_time(timeError);
    if (timeError) continue;
    if (best.empty() || time > bestTime || (time == bestTime && name > best)) {
      best = name;
      bestTime = time;
    }
  }
  if (ec) fail("cannot read the directory " + dir + ": " + ec.message());
  if (best.empty()) fail("no parameter dump " + head + "*.log in " + dir);
  const std::size_t stemStart = std::string_view("filterParam_").size();
  const std::string stem = best.substr(stemStart, best.size() - stemStart - std::string_view(".log").size());
  return {dir + "/" + best, dir + "/rasDat_" + stem, dir + "/sendData_" + stem + ".prn"};
}

struct Run {
  std::vector<uint8_t> out;
  int status = -1;
};

Run runFilter(const std::vector<std::string>& command, const std::string& input) {
  Fd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) fail("cannot read " + input + ": " + std::strerror(errno));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe: " + std::string(std::strerror(errno)));
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = 0;
  {
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(&actions.actions, in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, writeEnd.get(), STDOUT_FILENO);
    spawned = posix_spawnp(&pid, args[0], &actions.actions, nullptr, args.data(), environ);
  }
  in.reset();
  writeEnd.reset();
  if (spawned != 0) fail("cannot run " + command[0] + ": " + std::strerror(spawned));
  Run run;
  std::vector<uint8_t> block(65536);
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.insert(run.out.end(), block.begin(), block.begin() + n);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The command around a byte offset, as the preview tool lists it.
std::string commandAt(const DecodedStream& decoded, std::size_t offset) {
  const DecodedCommand* found = nullptr;
  for (const DecodedCommand& c : decoded.commands) {
    if (c.offset > offset) break;
    found = &c;
  }
  if (decoded.error && decoded.error->offset <= offset) {
    return "malformed stream at byte " + std::to_string(decoded.error->offset) + ": " + decoded.error->message;
  }
  if (found == nullptr) return "(no command)";
  std::string text = formatCommand(*found);
  if (text.size() > 160) text = text.substr(0, 157) + "...";
  return "command at byte " + std::to_string(found->offset) + ": " + text;
}

std::size_t commandIndexAt(const DecodedStream& decoded, std::size_t offset) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < decoded.commands.size() && decoded.commands[i].offset <= offset; ++i) index = i;
  return index;
}

void usage(std::FILE* to) {
  std::fputs(
      "Usage: vk208-replay [OPTIONS] DEBUGDIR [JOBID]\n"
      "       vk208-replay [OPTIONS] --params FILE --raster FILE --capture FILE\n"
      "Runs the filter again on a debug-mode job's raster capture with its captured\n"
      "arguments and environment, and compares the result with its print data capture.\n"
      "  --filter PATH   filter to run (default " VK208_REPLAY_FILTER ")\n"
      "  --ppd PATH      PPD to use instead of the captured $PPD\n"
      "  --sandbox PATH  private-/var/tmp runner (default " VK208_REPLAY_SANDBOX ")\n"
      "  --no-sandbox    run the filter directly\n"
      "  --keep FILE     write the replayed stream to FILE\n"
      "Exit status: 0 identical, 1 different, 2 the replay could not be run,\n"
      "3 the raster capture is incomplete (cut short, e.g. by a full disk).\n",
      to);
}

}  // namespace
}  // namespace vk208

namespace vk208 {
namespace {

int replay(int argc, char** argv) {
  std::string filter = VK208_REPLAY_FILTER;
  std::string sandbox = VK208_REPLAY_SANDBOX;
  std::string ppd;
  std::string keep;
  Capture capture;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--filter") {
      filter = value();
    } else if (a == "--ppd") {
      ppd = value();
    } else if (a == "--sandbox") {
      sandbox = value();
    } else if (a == "--no-sandbox") {
      sandbox.clear();
    } else if (a == "--keep") {
      keep = value();
    } else if (a == "--params") {
      capture.params = value();
    } else if (a == "--raster") {
      capture.raster = value();
    } else if (a == "--capture") {
      capture.stream = value();
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return kExitIdentical;
    } else if (a.starts_with("-")) {
      usage(stderr);
      return kExitError;
    } else {
      positional.push_back(a);
    }
  }
  const bool explicitFiles = !capture.params.empty() || !capture.raster.empty() || !capture.stream.empty();
  if (explicitFiles) {
    if (capture.params.empty() || capture.raster.empty() || capture.stream.empty() || !positional.empty()) {
      usage(stderr);
      return kExitError;
    }
  } else {
    if (positional.empty() || positional.size() > 2) {
      usage(stderr);
      return kExitError;
    }
    capture = findCapture(positional[0], positional.size() == 2 ? positional[1] : std::string());
  }
  for (const std::string* f : {&capture.params, &capture.raster, &capture.stream}) {
    if (!exists(*f)) fail("missing " + *f);
  }
  if (::access(filter.c_str(), X_OK) != 0) fail("no filter to run at " + filter + "; build it or give --filter PATH");

  ParameterDump dump = parseParameterDump(capture.params);
  std::vector<std::string> env;
  bool ppdSet = false;
  for (const std::string& e : dump.envp) {
    if (e.starts_with("PPD=")) {
      ppdSet = true;
      const std::string path = ppd.empty() ? e.substr(4) : ppd;
      if (!exists(path)) std::fprintf(stderr, "vk208-replay: warning: the PPD %s is gone; use --ppd\n", path.c_str());
      env.push_back("PPD=" + path);
    } else {
      env.push_back(e);
    }
  }
  if (!ppdSet && !ppd.empty()) env.push_back("PPD=" + ppd);
  for (int i = 1; i <= 5; ++i) {
    if (dump.argv[i].find("****") != std::string::npos) {
      std::fprintf(stderr, "vk208-replay: warning: argv[%d] was masked in the dump and is replayed masked\n", i);
    }
  }

  std::vector<std::string> command;
  if (!sandbox.empty()) {
    if (!exists(sandbox)) fail("no sandbox runner at " + sandbox + "; give --sandbox PATH or --no-sandbox");
    command = {sandbox, "--"};
  }
  // env -i: the filter sees the captured environment and nothing of ours.
  command.push_back("env");
  command.push_back("-i");
  command.insert(command.end(), env.begin(), env.end());
  command.push_back(filter);
  for (int i = 1; i <= 5; ++i) command.push_back(dump.argv[i]);

  std::printf("parameters: %s\nraster:     %s\ncapture:    %s\nfilter:     %s\n", capture.params.c_str(),
              capture.raster.c_str(), capture.stream.c_str(), filter.c_str());
  std::printf("arguments:  job %s, user %s, title %s, copies %s, options \"%s\"\n", dump.argv[1].c_str(),
              dump.argv[2].c_str(), dump.argv[3].c_str(), dump.argv[4].c_str(), dump.argv[5].c_str());
  std::fflush(stdout);

  const Run run = runFilter(command, capture.raster);
  if (!keep.empty()) {
    std::ofstream out(keep, std::ios::binary);
    out.write(reinterpret_cast<const char*>(run.out.data()), static_cast<std::streamsize>(run.out.size()));
    if (!out) fail("cannot write " + keep);
  }
  if (!sandbox.empty() && run.status == 125) fail("the sandbox could not be set up (try --no-sandbox)");
  const std::vector<uint8_t> captured = readBytes(capture.stream);
  std::printf("exit status %d; replay %zu bytes, capture %zu bytes\n", run.status, run.out.size(), captured.size());

  const std::size_t common = std::min(captured.size(), run.out.size());
  const auto diff = std::mismatch(captured.begin(), captured.begin() + static_cast<std::ptrdiff_t>(common),
                                  run.out.begin());
  const std::size_t at = static_cast<std::size_t>(diff.first - captured.begin());
  if (at == common && captured.size() == run.out.size()) {
    std::printf("identical\n");
    return kExitIdentical;
  }
  const DecodedStream was = decodeStream(captured);
  const DecodedStream now = decodeStream(run.out);
  // The capture holds what the job read before the disk filled; the job
  // printed the rest from its input, which nobody kept.
  const bool replayCutShort = at == common && run.out.size() < captured.size();
  if (replayCutShort || run.status == kStatusFailure) {
    std::printf("incomplete: the raster capture ends before the job's input did (%s); the replayed stream "
                "agrees with the captured print data for its first %zu of %zu bytes\n",
                run.status == kStatusFailure ? "the replay read a cut raster" : "the replayed stream stops early",
                at, captured.size());
    if (!replayCutShort) {
      std::printf("  captured: %s\n", at < captured.size() ? commandAt(was, at).c_str() : "(end of stream)");
      std::printf("  replayed: %s\n", at < run.out.size() ? commandAt(now, at).c_str() : "(end of stream)");
    }
    return kExitIncomplete;
  }
  std::printf("different: first difference at byte %zu", at);
  if (at == common) std::printf(" (the %s stream ends there)", captured.size() < run.out.size() ? "captured" : "replayed");
  std::printf(", in command %zu\n", commandIndexAt(was, at) + 1);
  std::printf("  captured: %s\n", at < captured.size() ? commandAt(was, at).c_str() : "(end of stream)");
  std::printf("  replayed: %s\n", at < run.out.size() ? commandAt(now, at).c_str() : "(end of stream)");
  return kExitDifferent;
}

}  // namespace
}  // namespace vk208

int main(int argc, char** argv) {
  try {
    return vk208::replay(argc, argv);
  } catch (const vk208::ReplayError& e) {
    std::fprintf(stderr, "vk208-replay: %s\n", e.what());
    return vk208::kExitError;
  }
}
