#include "command/framing.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/io.h"
#include "command/protocol.h"

namespace vk208 {

using namespace protocol;

namespace {

bool gStandardOutputFailed = false;

ssize_t writeThrough(int fd, const uint8_t* bytes, std::size_t length) {
  return length == 0 ? 0 : static_cast<ssize_t>(writeFully(fd, bytes, length));
}

OutputWriter gStandardOutputWriter = writeThrough;

}  // namespace

void setStandardOutputWriter(OutputWriter writer) { gStandardOutputWriter = writer != nullptr ? writer : writeThrough; }

int sendData(const uint8_t* bytes, std::size_t length, int fd) {
  const ssize_t written = gStandardOutputWriter(fd, bytes, length);
  if (written < 0) gStandardOutputFailed = true;
  if (written != 0) std::fflush(stdout);
  return static_cast<int>(written);
}

bool standardOutputFailed() { return gStandardOutputFailed; }
StatusCode commandStatus() { return gStandardOutputFailed ? kStatusWriteError : kStatusOk; }
void resetStandardOutputStateForTesting() { gStandardOutputFailed = false; }

void deliverCommand(DestinationList list, const uint8_t* bytes, std::size_t length) {
  for (; *list != nullptr; ++list) {
    const int fd = **list;
    if (fd == STDOUT_FILENO) {
      sendData(bytes, length, fd);
    } else if (fd >= 0) {
      // Other destinations are neither captured nor withheld, and their
      // errors do not concern the printer; short writes are still retried,
      // or the copy would silently lose the rest of the command.
      (void)writeFully(fd, bytes, length);
    }
  }
}

void cmdPagefeedSend(DestinationList list) {
  const std::array<uint8_t, kPageFeedLength> command{kEsc, kTilde, kPageFeed};  // ESC ~ FF
  deliverCommand(list, command.data(), command.size());
}

void cmdLinefeedSend(DestinationList list, uint8_t lines) {
  const std::array<uint8_t, kLineFeedLength> command{kEsc, kTilde, kLineFeed, lines};  // ESC ~ J n
  deliverCommand(list, command.data(), command.size());
}

void cmdLeftMarginSend(DestinationList list, int margin) {
  const auto dots = static_cast<uint32_t>(margin);
  // ESC ~ $ nL nH: only the low 16 bits of the dot position travel.
  const std::array<uint8_t, kLeftMarginLength> command{kEsc, kTilde, kLeftMargin, lowByte(dots), highByte(dots)};
  deliverCommand(list, command.data(), command.size());
}

StatusCode cmdRasterDCLSend(DestinationList list, const uint8_t* data, uint32_t length) {
  // The band encoder never exceeds the printer's 1024-byte line, so its
  // commands are built on the stack; only a longer direct call allocates.
  std::array<uint8_t, kRasterHeaderLength + kMaxRasterData> local;
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* buffer = local.data();
  const std::size_t total = kRasterHeaderLength + static_cast<std::size_t>(length);
  if (length > kMaxRasterData) {
    heap = tryMakeBuffer(total);
    if (!heap) return kStatusNoMemory;
    buffer = heap.get();
  }
  // ESC ~ * nL nH, then the packed dots.
  buffer[0] = kEsc;
  buffer[1] = kTilde;
  buffer[2] = kRaster;
  buffer[3] = lowByte(length);
  buffer[4] = highByte(length);
  if (length != 0) std::memcpy(buffer + kRasterHeaderLength, data, length);
  deliverCommand(list, buffer, total);
  return kStatusOk;
}

}  // namespace vk208
