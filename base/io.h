// Writing a whole buffer to a descriptor, whatever the descriptor takes at a
// time: every room that writes job data (commands, captures, copies) must
// not lose the tail of a short write.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vk208 {

// Writes all of the bytes, retrying short writes and EINTR. Returns the byte
// count, or -1 on a hard error (a write that takes nothing counts as one).
inline long writeFully(int fd, const void* bytes, std::size_t count) {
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

}  // namespace vk208
