// The timing log: comma-separated lines with a millisecond time stamp and the
// time elapsed since a record was started, appended to a CSV file shared by
// every run of the filter. Its switch is its own, independent of the debug
// mode: a probe file that can be created in /Users/Shared/DEBUG_TIME. Settled
// once per process.
//
//   jobid,title,name,message,system time[ms],time[ms]\r\n      (header, once)
//   42,report,filter,raster data output start,123456.000000,20.000000\r\n
//
// A job id, title or name that is unset leaves its column empty. Fields are
// neither quoted nor escaped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vk208 {

inline constexpr std::string_view kDebugTimeDir = "/Users/Shared/DEBUG_TIME";
inline constexpr std::string_view kDebugTimeLogName = "debug_time.csv";
inline constexpr std::string_view kDebugTimeHeader = "jobid,title,name,message,system time[ms],time[ms]\r\n";

// 1 when the timing log is on, 0 when off.
extern int gDebugTimeMode;

struct TimeProcessRecord {
  uint64_t startTicks = 0;             // times() when the record was started
  std::optional<std::string> jobId;    // argument 1
  std::optional<std::string> title;    // argument 3
  std::string logPath;                 // "<timing dir>/<file name>"
  std::optional<std::string> name;
};

// The caller owns the record; a null pointer means no record is running.
using TimeProcessRecordPtr = std::unique_ptr<TimeProcessRecord>;

int getDebugTimeMode();

// Starts a record and writes its first line (elapsed time 0) to
// "<timing dir>/<fileName>", or to debug_time.csv when fileName is null.
// argv is a null-terminated argument array; arguments 1 and 3 are read only
// when the array reaches them. With the log off: 0 and *record untouched.
// -1 when record or argv is null or the record cannot be allocated; otherwise
// 0 with the new record in *record (replacing any earlier one), whether or not
// the line could be written.
int startTimeProcess(TimeProcessRecordPtr* record, char* const* argv, const char* fileName, const char* name,
                     const char* message);

// Appends one line for a running record; with release set, the record is then
// destroyed and *record left null. Does nothing for a null record. Always 0.
int outputTimeLog(TimeProcessRecordPtr* record, const char* message, bool release);
int outputTime(TimeProcessRecordPtr* record, const char* message);
int endTimeProcess(TimeProcessRecordPtr* record, const char* message);

// Tests point the switch at a private directory and probe again; the filter
// always uses kDebugTimeDir.
void resetDebugTimeModeForTesting(std::string_view dir);

}  // namespace vk208
