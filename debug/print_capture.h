// The single writer of the printer stream. In the debug modes every byte for
// the printer is also copied into "sendData_<job>_<ticks>.prn" in the debug
// directory; in debug mode without sending the printer gets nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace vk208 {

// Opens the capture file in the debug modes; 0, or -1 when it cannot be
// created. Nothing happens when diagnostics are off.
int createJobDataFile();

// Copies the bytes into the capture, then writes all of them to fd unless
// sending is withheld. Returns the byte count written to fd, 0 when withheld
// or count is 0, -1 on a hard write error. A failed capture write is ignored
// while the printer gets the job; without sending, the capture is the job's
// only output, so its failure counts as a write error (-1).
ssize_t writeJobData(int fd, const uint8_t* bytes, std::size_t count);

// Closes the capture; the filter does so once the job has ended.
int closeJobDataFile();
// Sends the capture file back to standard output. Part of the driver's
// documented interface; nothing calls it.
int outputJobData();
// Copies a spool file into the debug directory; returns the copy, rewound.
// Part of the driver's documented interface; nothing calls it.
int copyPDFSpoolFile(int source);

}  // namespace vk208
