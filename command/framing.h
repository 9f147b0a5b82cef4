// Command framing: every command is assembled whole in one buffer and written
// whole, once per destination. Standard output is only ever written through
// sendData, which is where the print data capture and the withholding of
// debug mode without sending happen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/job_settings.h"
#include "base/status.h"

namespace vk208 {

// A null-terminated array of pointers to descriptors, written in order.
// Descriptor 1 goes through sendData; a negative descriptor (no page data
// file is ever opened) is skipped.
using DestinationList = const int* const*;

// Returns the result of writeJobData; a hard error on standard output is
// remembered, and from then on every command reports kStatusWriteError.
int sendData(const uint8_t* bytes, std::size_t length, int fd);
bool standardOutputFailed();
void resetStandardOutputStateForTesting();

// Writes one assembled command to every destination of the list.
void deliverCommand(DestinationList list, const uint8_t* bytes, std::size_t length);

// Page commands. 32 without a job context (cmdRaster also for length 0),
// kStatusWriteError once standard output has failed, otherwise 0.
StatusCode cmdPagefeed(JobCxt* jobCxt);
StatusCode cmdLinefeed(JobCxt* jobCxt, uint8_t lines);
StatusCode cmdMargin(JobCxt* jobCxt, int dots);
StatusCode cmdRaster(JobCxt* jobCxt, const uint8_t* data, int length);

void cmdPagefeedSend(DestinationList list);
void cmdLinefeedSend(DestinationList list, uint8_t lines);
void cmdLeftMarginSend(DestinationList list, int margin);
// 0, or 48 when a command longer than the printer's line buffer cannot get
// its buffer.
StatusCode cmdRasterDCLSend(DestinationList list, const uint8_t* data, uint32_t length);

}  // namespace vk208
