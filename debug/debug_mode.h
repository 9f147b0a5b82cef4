// The diagnostics switch and the small file toolkit shared by every
// diagnostic writer. Diagnostics are switched on by directories, never by an
// option: a probe file that can be created in <scratch>/DEBUG gives debug mode,
// one in <scratch>/DEBUG_NOSEND debug mode without sending. The mode is settled
// once per process. The switch directories count only when root or the
// filter's user owns them, and every file is created without following a
// link (symbolic or hard), because the scratch directory lives in
// world-writable /var/tmp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vk208 {

enum DebugMode : int {
  kDebugOff = 0,
  kDebugOn = 2,        // diagnostics on, print data still sent
  kDebugNoSend = 3,    // diagnostics on, print data withheld from the printer
};

inline constexpr std::string_view kScratchDir = "/var/tmp/vk208";
inline constexpr std::string_view kDebugDirName = "DEBUG";
inline constexpr std::string_view kDebugNoSendDirName = "DEBUG_NOSEND";
inline constexpr std::string_view kProbeName = "dummy";
inline constexpr std::size_t kCopyBlockSize = 65536;

// Permission bits of the files the filter creates. Print content (the raster
// copy, the print data capture, page images) holds what users printed: the
// filter's user writes it, its group (lp under CUPS, where administrators
// collect it) reads it, nobody else. The job prints from the raster copy, so
// nobody but the filter's user may change it. Logs and dumps hold no job
// content (secrets are masked) and are readable by everyone.
inline constexpr mode_t kPrintContentMode = 0640;
inline constexpr mode_t kLogFileMode = 0644;

// Process-wide state, recorded by initDebug and read by every writer.
extern int gDebugMode000;
extern int gArgc;
extern char** gArgv;   // borrowed from main; gArgv[1] is the job id
extern char** gEnvp;   // borrowed from main
extern uint64_t gSysTime;  // times() at initDebug, in clock ticks
extern std::string gJOBDATA_NAME;  // print data capture name, set by createJobDataFile

void initDebug(int argc, char** argv, char** envp);

// Settles the mode on the first call (probing the directories) and returns it.
int getDebugMode();

// The debug directory of the settled mode ("<scratch>/DEBUG" or
// "<scratch>/DEBUG_NOSEND", no trailing slash). -1 and an empty out when
// diagnostics are off or out is null.
int copyDebugPath(std::string* out);
int getDebugPath(std::string* out);

// The job id as it may appear in a file name: every character other than a
// letter, a digit, '-' or '_' becomes '_', so the id can add no path component.
std::string sanitizedJobId();

// "<debugdir>/<base>_<jobid>_<ticks>.log", or "<debugdir>/<base>.log" when no
// arguments were recorded. Empty when diagnostics are off.
std::string debugFileName(std::string_view base);

// Opens path with flags; with create set it is created or truncated, never
// through a symbolic link or into a file another user owns, and gets exactly
// the permission bits `mode` on the descriptor, whatever the umask. 0 and
// *fd set on success, -1 and *fd untouched otherwise.
int open_logFile2(const char* path, int* fd, int flags, bool create, mode_t mode = kLogFileMode);
int open_logFile(const char* path, int* fd, bool create, mode_t mode = kLogFileMode);  // O_RDWR
int close_logFile(int fd);
int remove_logFile(const char* path);

// How a copy ended, and what it read but could not write: the bytes of the
// last chunk the destination did not take, held in the copy's own buffer
// (never more than one chunk).
struct CopyResult {
  enum class End {
    kComplete,    // the source reported the end of its data
    kReadFailed,  // nothing of the failed read was taken
    kWriteFailed, // the destination took part of a chunk at most (a full disk)
    kCancelled,   // the job was cancelled while the copy waited or ran
    kNoMemory,    // no buffer: nothing was read
  };
  End end = End::kComplete;
  std::unique_ptr<uint8_t[]> pending;  // kCopyBlockSize bytes, or null
  std::size_t pendingBytes = 0;        // read from the source, not written
};

// Copies from the source's current offset to its end in chunks of
// kCopyBlockSize. The source is waited for in poll, so a cancel ends the
// copy within kCancelPollMilliseconds even while the input is silent.
CopyResult copyReporting(int source, int destination);

// copyReporting as a yes or no: -1 when the buffer cannot be allocated, a
// read fails, the job is cancelled, or the destination does not take every
// byte (a full disk must not pass for a complete copy); 0 otherwise.
int copy_FileFd(int source, int destination);
int copy_File(int source, const char* path);
int copy_FilePath(const char* sourcePath, const char* destinationPath);
int output_File(const char* path, int destination);

// Whether a switch path (a debug or page-image directory) exists and is owned,
// like whatever a link there points to, by root or this process's user: in
// world-writable /var/tmp anyone else's directory would collect the jobs.
bool trustedSwitch(const std::string& path);

// Removes a probe file. Concurrent jobs probe under the same name, so a probe
// another job removed first counts as removed.
bool removeProbe(const std::string& probe);

// Writes all of the bytes, retrying short writes and EINTR. Returns the byte
// count, or -1 on a hard error.
long writeFully(int fd, const void* bytes, std::size_t count);

// Tests point the switch at a private directory and probe again; the filter
// itself always uses kScratchDir.
void resetDebugModeForTesting(std::string_view scratchDir);
std::string_view scratchDir();

}  // namespace vk208
