/*
 * Gives a fuzz process its quiet surroundings, leaving stdout at /dev/null, and a write loop that
 * ends the process on failure.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "debug/debug_mode.h"

namespace vk208::fuzz {

const std::string& setUpQuietFilter() {
  static std::string scratch = "/tmp/vk208-fuzz.XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) std::abort();
  resetDebugModeForTesting(scratch);
  (void)getDebugMode();
  std::atexit([] { ::rmdir(scratch.c_str()); });
  ::unsetenv("PPD");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::abort();
  ::close(null);
  return scratch;
}

void writeAllOrAbort(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop moves on by n; size 0 makes no call.
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace vk208::fuzz
