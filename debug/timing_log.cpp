#include "debug/timing_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "debug/debug_log.h"
#include "debug/debug_files.h"
#include "debug/debug_mode.h"
#include "base/alloc.h"

namespace vk208 {

int gDebugTimeMode = 0;

namespace {

bool isFirstTime = true;
std::string gTimeDir{kDebugTimeDir};

constexpr int kJobIdArgument = 1;
constexpr int kTitleArgument = 3;

uint64_t nowTicks() {
  struct tms ignored {};
  return static_cast<uint64_t>(times(&ignored));
}

double ticksToMilliseconds(int64_t ticks) {
  const double ticksPerMillisecond = static_cast<double>(::sysconf(_SC_CLK_TCK)) / 1000.0;
  return static_cast<double>(ticks) / ticksPerMillisecond;
}

// A copy, or nothing when the heap is exhausted.
std::optional<std::string> tryCopy(const char* text) {
  if (text == nullptr) return std::nullopt;
  try {
    return std::string(text);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Argument k of a null-terminated array, or null when the array ends before it.
const char* argumentAt(char* const* argv, int k) {
  for (int i = 0; i < k; ++i) {
    if (argv[i] == nullptr) return nullptr;
  }
  return argv[k];
}

const char* column(const std::optional<std::string>& field) { return field ? field->c_str() : ""; }

// The log is shared by all runs and lies in a directory every user may write:
// appends only, never through a symbolic link, only into a regular file (a
// FIFO planted under the name would stall the job once its buffer fills) and
// only into one of this user's own, which nobody else can rewrite.
int openLog(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One line, one write: the header first when the file is still empty.
void appendLine(int fd, const TimeProcessRecord& record, const char* message, uint64_t ticks) {
  if (::lseek(fd, 0, SEEK_END) == 0) (void)writeFully(fd, kDebugTimeHeader.data(), kDebugTimeHeader.size());
  const double systemMs = ticksToMilliseconds(static_cast<int64_t>(ticks));
  const double elapsedMs = ticksToMilliseconds(static_cast<int64_t>(ticks - record.startTicks));
  if (message != nullptr) {
    (void)writeFormatted(fd, "%s,%s,%s,%s,%f,%f\r\n", column(record.jobId), column(record.title),
                         column(record.name), message, systemMs, elapsedMs);
  } else {
    (void)writeFormatted(fd, "%s,%s,%s,,%f,%f\r\n", column(record.jobId), column(record.title),
                         column(record.name), systemMs, elapsedMs);
  }
}

}  // namespace

int getDebugTimeMode() {
  if (!isFirstTime) return gDebugTimeMode;
  const std::string probe = gTimeDir + "/" + std::string(kProbeName);
  int fd = -1;
  int mode = 0;
  if (open_logFile2(probe.c_str(), &fd, O_RDWR, true) == 0) {
    const bool closed = close_logFile(fd) == 0;
    const bool removed = removeProbe(probe);
    mode = (closed && removed) ? 1 : 0;
  }
  gDebugTimeMode = mode;
  isFirstTime = false;
  return mode;
}

int startTimeProcess(TimeProcessRecordPtr* record, char* const* argv, const char* fileName, const char* name,
                     const char* message) {
  if (getDebugTimeMode() == 0) return 0;
  if (record == nullptr || argv == nullptr) return -1;
  record->reset();
  TimeProcessRecordPtr started = tryMakeUnique<TimeProcessRecord>();
  if (!started) return -1;
  started->startTicks = nowTicks();
  started->jobId = tryCopy(argumentAt(argv, kJobIdArgument));
  started->title = tryCopy(argumentAt(argv, kTitleArgument));
  const std::string_view file = fileName != nullptr ? std::string_view(fileName) : kDebugTimeLogName;
  try {
    started->logPath = gTimeDir + "/" + std::string(file);
  } catch (const std::bad_alloc&) {
    // An empty path cannot be opened: the record runs but writes no line.
  }
  started->name = tryCopy(name);

  const int fd = started->logPath.empty() ? -1 : openLog(started->logPath);
  if (fd >= 0) {
    // Every job of the filter's user appends to the log; its owner alone may
    // write it, everyone may read it, whatever the creator's umask. Set on
    // the descriptor, not the path.
    (void)::fchmod(fd, kLogFileMode);
    appendLine(fd, *started, message, started->startTicks);
    (void)::close(fd);
  }
  *record = std::move(started);
  return 0;
}

int outputTimeLog(TimeProcessRecordPtr* record, const char* message, bool release) {
  if (getDebugTimeMode() == 0 || record == nullptr || *record == nullptr) return 0;
  const uint64_t ticks = nowTicks();
  const TimeProcessRecord& running = **record;
  const int fd = running.logPath.empty() ? -1 : openLog(running.logPath);
  if (fd >= 0) {
    appendLine(fd, running, message, ticks);
    (void)::close(fd);
  }
  if (release) record->reset();
  return 0;
}

int outputTime(TimeProcessRecordPtr* record, const char* message) { return outputTimeLog(record, message, false); }

int endTimeProcess(TimeProcessRecordPtr* record, const char* message) { return outputTimeLog(record, message, true); }

void resetDebugTimeModeForTesting(std::string_view dir) {
  gTimeDir = std::string(dir);
  isFirstTime = true;
  gDebugTimeMode = 0;
}

}  // namespace vk208
