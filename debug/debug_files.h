// The safe-file and copy toolkit of the diagnostic writers. The debug files
// live in world-writable /var/tmp, so every file is created without
// following a link (symbolic or hard), only into a regular file of this
// process's user, with exact permission bits; copies wait for their source
// in a way a cancel ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/io.h"

namespace vk208 {

inline constexpr std::size_t kCopyBlockSize = 65536;

// Permission bits of the files the filter creates. Print content (the raster
// copy, the print data capture, page images) holds what users printed: the
// filter's user writes it, its group (lp under CUPS, where administrators
// collect it) reads it, nobody else. The job prints from the raster copy, so
// nobody but the filter's user may change it. Logs and dumps hold no job
// content (secrets are masked) and are readable by everyone.
inline constexpr mode_t kPrintContentMode = 0640;
inline constexpr mode_t kLogFileMode = 0644;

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
// kCopyBlockSize. The source is waited for with waitForInput, so a cancel
// ends the copy within kCancelPollMilliseconds even while the input is
// silent.
CopyResult copyReporting(int source, int destination);

// copyReporting as a yes or no: -1 when the buffer cannot be allocated, a
// read fails, the job is cancelled, or the destination does not take every
// byte (a full disk must not pass for a complete copy); 0 otherwise.
int copy_FileFd(int source, int destination);
// Copies into a new print content file at path. Part of the driver's
// documented interface; only copy_FilePath calls it.
int copy_File(int source, const char* path);
// Part of the driver's documented interface; nothing in the filter calls it.
int copy_FilePath(const char* sourcePath, const char* destinationPath);
int output_File(const char* path, int destination);

}  // namespace vk208
