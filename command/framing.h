// Command framing: every command is assembled whole in one buffer and written
// whole, once per destination. Standard output is only ever written through
// sendData, which hands the bytes to the standard output writer: a plain
// write until the filter installs its own (the print data capture and the
// withholding of debug mode without sending live there). A hard error on
// standard output is remembered here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/status.h"

namespace vk208 {

// A null-terminated array of pointers to descriptors, written in order.
// Descriptor 1 goes through sendData; a negative descriptor (no page data
// file is ever opened) is skipped.
using DestinationList = const int* const*;

// Writes bytes for the printer to a descriptor: the byte count written, 0
// when withheld, -1 on a hard error.
using OutputWriter = ssize_t (*)(int fd, const uint8_t* bytes, std::size_t length);
void setStandardOutputWriter(OutputWriter writer);

// Returns the result of the standard output writer; a hard error is
// remembered, and from then on commandStatus() reports kStatusWriteError.
int sendData(const uint8_t* bytes, std::size_t length, int fd);
bool standardOutputFailed();
StatusCode commandStatus();
void resetStandardOutputStateForTesting();

// Writes one assembled command to every destination of the list.
void deliverCommand(DestinationList list, const uint8_t* bytes, std::size_t length);

void cmdPagefeedSend(DestinationList list);
void cmdLinefeedSend(DestinationList list, uint8_t lines);
void cmdLeftMarginSend(DestinationList list, int margin);
// 0, or 48 when a command longer than the printer's line buffer cannot get
// its buffer.
StatusCode cmdRasterDCLSend(DestinationList list, const uint8_t* data, uint32_t length);

}  // namespace vk208
