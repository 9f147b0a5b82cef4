#include "debug/debug_mode.h"

#include "base/alloc.h"
#include "base/cancel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vk208 {

int gDebugMode000 = kDebugOff;
int gArgc = 0;
char** gArgv = nullptr;
char** gEnvp = nullptr;
uint64_t gSysTime = 0;
std::string gJOBDATA_NAME;

namespace {

bool isFirstTime = true;
std::string gScratch{kScratchDir};

bool ownedByUs(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool trustedDirectory(const std::string& path) {
  struct stat target {};
  return trustedSwitch(path) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

}  // namespace

// /var/tmp is writable by everyone: a switch directory that someone else
// made, or a link someone else planted in its place, would collect every
// job's print data for them. Only what root or this process's user owns
// counts.
bool trustedSwitch(const std::string& path) {
  struct stat entry {};
  struct stat target {};
  if (::lstat(path.c_str(), &entry) != 0 || !ownedByUs(entry.st_uid)) return false;
  return ::stat(path.c_str(), &target) == 0 && ownedByUs(target.st_uid);
}

bool removeProbe(const std::string& probe) { return remove_logFile(probe.c_str()) == 0 || errno == ENOENT; }

namespace {

// Creates, closes and removes the probe; any failure means "not this one".
bool probeDirectory(std::string_view dirName) {
  if (!trustedDirectory(gScratch + "/" + std::string(dirName))) return false;
  const std::string probe = gScratch + "/" + std::string(dirName) + "/" + std::string(kProbeName);
  int fd = -1;
  if (open_logFile2(probe.c_str(), &fd, O_RDWR, true) != 0) return false;
  if (close_logFile(fd) != 0) return false;
  return removeProbe(probe);
}

}  // namespace

void initDebug(int argc, char** argv, char** envp) {
  gArgc = argc;
  gArgv = argv;
  gEnvp = envp;
  struct tms ignored {};
  gSysTime = static_cast<uint64_t>(times(&ignored));
  gJOBDATA_NAME.clear();
}

int getDebugMode() {
  if (!isFirstTime) return gDebugMode000;
  // DEBUG is tried first and wins; DEBUG_NOSEND only when the probe could not
  // even be created in DEBUG (a probe that cannot be removed turns both off).
  const std::string debugProbe = gScratch + "/" + std::string(kDebugDirName) + "/" + std::string(kProbeName);
  int fd = -1;
  int mode = kDebugOff;
  const bool scratchTrusted = trustedDirectory(gScratch);
  if (scratchTrusted && trustedDirectory(gScratch + "/" + std::string(kDebugDirName)) &&
      open_logFile2(debugProbe.c_str(), &fd, O_RDWR, true) == 0) {
    if (close_logFile(fd) == 0 && removeProbe(debugProbe)) mode = kDebugOn;
  } else if (scratchTrusted && probeDirectory(kDebugNoSendDirName)) {
    mode = kDebugNoSend;
  }
  gDebugMode000 = mode;
  isFirstTime = false;
  return mode;
}

int copyDebugPath(std::string* out) {
  const int mode = getDebugMode();
  if (out == nullptr) return -1;
  out->clear();
  if (mode == kDebugOn) {
    *out = gScratch + "/" + std::string(kDebugDirName);
  } else if (mode == kDebugNoSend) {
    *out = gScratch + "/" + std::string(kDebugNoSendDirName);
  } else {
    return -1;
  }
  return 0;
}

int getDebugPath(std::string* out) {
  if (out == nullptr) return -1;
  out->clear();
  return copyDebugPath(out);
}

std::string sanitizedJobId() {
  if (gArgv == nullptr || gArgc < 2 || gArgv[1] == nullptr) return {};
  std::string id = gArgv[1];
  for (char& c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return id;
}

std::string debugFileName(std::string_view base) {
  std::string dir;
  if (copyDebugPath(&dir) != 0) return {};
  std::string name = dir + "/" + std::string(base);
  // append(), not "_" + ...: "literal" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  if (gArgv != nullptr) name.append("_").append(sanitizedJobId()).append("_").append(std::to_string(gSysTime));
  return name + ".log";
}

int open_logFile2(const char* path, int* fd, int flags, bool create, mode_t mode) {
  if (path == nullptr || fd == nullptr) return -1;
  int result;
  if (create) {
    // Not truncated by open: a hard link planted under the name must be
    // refused before anything of its target is touched.
    do {
      result = ::open(path, flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (result < 0 && errno == EINTR);
  } else {
    do {
      result = ::open(path, flags | O_CLOEXEC);
    } while (result < 0 && errno == EINTR);
  }
  if (result < 0) return -1;
  if (create) {
    // Something planted under the name is not a file to write diagnostics
    // into: a FIFO would block the job, a hard link would carry the writes
    // to a file elsewhere, and a file someone else made stays theirs to
    // change (the job prints from its raster copy).
    struct stat st {};
    if (::fstat(result, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != ::geteuid() ||
        ::ftruncate(result, 0) != 0) {
      ::close(result);
      return -1;
    }
    // The mode argument of open is cut by the umask, and an existing file
    // keeps its old bits: the exact bits are set on the descriptor, so a
    // link swapped in after the open cannot redirect them. open already
    // gave at most these bits, so a failure here leaves nothing wider.
    (void)::fchmod(result, mode);
  }
  *fd = result;
  return 0;
}

int open_logFile(const char* path, int* fd, bool create, mode_t mode) {
  return open_logFile2(path, fd, O_RDWR, create, mode);
}

int close_logFile(int fd) { return ::close(fd); }

int remove_logFile(const char* path) {
  if (path == nullptr) return -1;
  return std::remove(path);
}

long writeFully(int fd, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

namespace {

// Waits until the source has data (or its end, or an error, which read then
// tells) as long as the job is not cancelled. poll is never restarted after
// a signal, so a cancel ends the wait at once; the timeout covers a signal
// that arrives between the test of the flag and the wait.
bool waitForSource(int source) {
  for (;;) {
    if (cancelRequested()) return false;
    pollfd waitFor{source, POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, kCancelPollMilliseconds);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

}  // namespace

CopyResult copyReporting(int source, int destination) {
  CopyResult result;
  result.pending = tryMakeBuffer(kCopyBlockSize);
  if (!result.pending) {
    result.end = CopyResult::End::kNoMemory;
    return result;
  }
  uint8_t* const chunk = result.pending.get();
  for (;;) {
    if (!waitForSource(source)) {
      result.end = CopyResult::End::kCancelled;
      return result;
    }
    const ssize_t n = ::read(source, chunk, kCopyBlockSize);
    if (n == 0) return result;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.end = CopyResult::End::kReadFailed;  // a failing read must end the copy, not spin on it
      return result;
    }
    // Counted here rather than by writeFully: what the destination did not
    // take is still the job's, and stays in the chunk for the caller.
    const auto read = static_cast<std::size_t>(n);
    std::size_t written = 0;
    while (written < read) {
      const ssize_t w = ::write(destination, chunk + written, read - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        std::memmove(chunk, chunk + written, read - written);
        result.pendingBytes = read - written;
        result.end = CopyResult::End::kWriteFailed;
        return result;
      }
    }
  }
}

int copy_FileFd(int source, int destination) {
  return copyReporting(source, destination).end == CopyResult::End::kComplete ? 0 : -1;
}

int copy_File(int source, const char* path) {
  if (path == nullptr) return -1;
  int fd = -1;
  // What is copied here is job data (a spool file, a capture).
  if (open_logFile2(path, &fd, O_RDWR, true, kPrintContentMode) != 0) return -1;
  const int result = copy_FileFd(source, fd);
  close_logFile(fd);
  return result;
}

int copy_FilePath(const char* sourcePath, const char* destinationPath) {
  if (sourcePath == nullptr || destinationPath == nullptr) return -1;
  int fd = -1;
  if (open_logFile2(sourcePath, &fd, O_RDONLY, false) != 0) return -1;
  const int result = copy_File(fd, destinationPath);
  close_logFile(fd);
  return result;
}

int output_File(const char* path, int destination) {
  if (path == nullptr) return -1;
  int fd = -1;
  if (open_logFile2(path, &fd, O_RDONLY, false) != 0) return -1;
  const int result = copy_FileFd(fd, destination);
  close_logFile(fd);
  return result == 0 ? 0 : -1;
}

void resetDebugModeForTesting(std::string_view dir) {
  gScratch = std::string(dir);
  isFirstTime = true;
  gDebugMode000 = kDebugOff;
}

std::string_view scratchDir() { return gScratch; }

}  // namespace vk208
