// libvk208-free-writes.so: preloaded into the filter by vk208-bench
// --write-cost, it answers every write to standard output as done without
// making the system call, so that the benchmark can tell how much of a run
// the one-write-per-command framing costs. Profiling only: what it measures
// is the filter without its output.
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  if (fd == STDOUT_FILENO) return static_cast<ssize_t>(count);
  return static_cast<ssize_t>(::syscall(SYS_write, fd, bytes, count));
}
