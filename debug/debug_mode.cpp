#include "debug/debug_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "debug/debug_files.h"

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

std::string jobStamp() { return joined({"_", sanitizedJobId(), "_", std::to_string(gSysTime)}); }

std::string jobStampedName(std::string_view base) {
  return gArgv != nullptr ? joined({base, jobStamp()}) : std::string(base);
}

std::string debugFileName(std::string_view base) {
  std::string dir;
  if (copyDebugPath(&dir) != 0) return {};
  return joined({dir, "/", jobStampedName(base), ".log"});
}

void resetDebugModeForTesting(std::string_view dir) {
  gScratch = std::string(dir);
  isFirstTime = true;
  gDebugMode000 = kDebugOff;
}

std::string_view scratchDir() { return gScratch; }

}  // namespace vk208
