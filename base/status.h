// Result codes of the job functions and printer commands, and the filter's
// exit statuses: the process exits with one of these (or with
// kExitDiagnosticFailure), so the print server, the Printer Application and
// the replay tool can tell a failed job from a printed one.
#pragma once

namespace vk208 {

using StatusCode = int;

inline constexpr StatusCode kStatusOk = 0;
// Bad input or a missing record: wrong argument count, unopenable input or
// raster, a page header the encoder cannot read safely.
inline constexpr StatusCode kStatusFailure = 16;
// A missing argument: no job context, no out-parameter, zero-length data.
inline constexpr StatusCode kStatusMissingArgument = 32;
inline constexpr StatusCode kStatusNoMemory = 48;
// Standard output failed hard (closed, broken pipe, disk full): the printer
// did not receive the job.
inline constexpr StatusCode kStatusWriteError = 64;
// The job was cancelled (SIGTERM) and stopped at a page boundary.
inline constexpr StatusCode kStatusCancelled = 80;

// A diagnostic file that the debug modes require could not be created;
// nothing was printed.
inline constexpr int kExitDiagnosticFailure = 255;

}  // namespace vk208
