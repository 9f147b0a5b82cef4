// The diagnostics switch and the names of the diagnostic files. Diagnostics
// are switched on by directories, never by an option: a probe file that can
// be created in <scratch>/DEBUG gives debug mode, one in <scratch>/DEBUG_NOSEND
// debug mode without sending. The mode is settled once per process. The
// switch directories count only when root or the filter's user owns them,
// because the scratch directory lives in world-writable /var/tmp; the files
// themselves are made with debug/debug_files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>


namespace vk208 {

enum DebugMode : int {
  kDebugOff = 0,
  kDebugOn = 2,        // diagnostics on, print data still sent
  kDebugNoSend = 3,    // diagnostics on, print data withheld from the printer
};

inline constexpr std::string_view kScratchDir = "/var/tmp/vk208";
inline constexpr std::string_view kDebugDirName = "DEBUG";
inline constexpr std::string_view kDebugNoSendDirName = "DEBUG_NOSEND";
inline constexpr std::string_view kProbeName = "dummy";

// Process-wide state, recorded by initDebug and read by every writer.
extern int gDebugMode000;
extern int gArgc;
extern char** gArgv;   // borrowed from main; gArgv[1] is the job id
extern char** gEnvp;   // borrowed from main
extern uint64_t gSysTime;  // times() at initDebug, in clock ticks
extern std::string gJOBDATA_NAME;  // print data capture name, set by createJobDataFile

void initDebug(int argc, char** argv, char** envp);

// Settles the mode on the first call (probing the directories) and returns it.
int getDebugMode();

// The debug directory of the settled mode ("<scratch>/DEBUG" or
// "<scratch>/DEBUG_NOSEND", no trailing slash). -1 and an empty out when
// diagnostics are off or out is null.
int copyDebugPath(std::string* out);
// The same. Part of the driver's documented interface; nothing calls it.
int getDebugPath(std::string* out);

// The job id as it may appear in a file name: every character other than a
// letter, a digit, '-' or '_' becomes '_', so the id can add no path component.
std::string sanitizedJobId();

// "_<jobid>_<ticks>": what ties a diagnostic file to one run of one job.
std::string jobStamp();
// "<base>_<jobid>_<ticks>", or base alone when no arguments were recorded.
std::string jobStampedName(std::string_view base);

// "<debugdir>/" + jobStampedName(base) + ".log". Empty when diagnostics are
// off.
std::string debugFileName(std::string_view base);

// Whether a switch path (a debug or page-image directory) exists and is owned,
// like whatever a link there points to, by root or this process's user: in
// world-writable /var/tmp anyone else's directory would collect the jobs.
bool trustedSwitch(const std::string& path);

// Removes a probe file. Concurrent jobs probe under the same name, so a probe
// another job removed first counts as removed.
bool removeProbe(const std::string& probe);

// Tests point the switch at a private directory and probe again; the filter
// itself always uses kScratchDir.
void resetDebugModeForTesting(std::string_view scratchDir);
std::string_view scratchDir();

}  // namespace vk208
