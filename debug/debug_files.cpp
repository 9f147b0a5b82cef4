#include "debug/debug_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/cancel.h"

namespace vk208 {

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

CopyResult copyReporting(int source, int destination) {
  CopyResult result;
  result.pending = tryMakeBuffer(kCopyBlockSize);
  if (!result.pending) {
    result.end = CopyResult::End::kNoMemory;
    return result;
  }
  uint8_t* const chunk = result.pending.get();
  for (;;) {
    if (!waitForInput(source)) {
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

}  // namespace vk208
