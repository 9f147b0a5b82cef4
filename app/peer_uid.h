// The user on the other end of a TCP connection on this computer, asked
// of the kernel by the connection's addresses: one lookup, where reading
// its table of connections costs as much as the machine has connections.
#pragma once

#include <sys/types.h>

#include <optional>

namespace vk208::app {

// `fd` is the server's end of a connection whose client runs on this
// computer (loopback); nothing when the kernel cannot tell.
std::optional<uid_t> tcpPeerUid(int fd);

}  // namespace vk208::app
