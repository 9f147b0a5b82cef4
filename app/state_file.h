// The app's state file (printers, their settings and jobs, the system's
// settings), kept through crashes and full disks. PAPPL 1.3.1 rewrites the
// file in place and ignores every write error, so a kill or a full disk
// during a save left it empty or cut short; its loader stops at the first
// line it cannot parse. Here PAPPL's saver writes into memory, and the app
// puts the result in place whole (a temporary file, fsync, rename, fsync of
// the directory) or not at all, logging why; the loader gets every entry
// that parses (app/state_text), the dropped ones logged and the damaged
// file kept beside the state as STATE.damaged.
//
// A save also rewrote every active job's attribute file (its .ipp in the
// spool), so that one new job cost a file write per held job: here only
// the files whose content changed are written, and saves come at most
// twice a second. Values are written without control characters (no value
// adds or breaks a line; app/state_text keeps each line within what the
// loader reads), and a job's attributes are read back once (PAPPL added a
// copy of some on each restart).
#pragma once

#include <cups/file.h>
#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

// papplSystemSetSaveCallback's callback; data is the state file's path (a
// NUL-terminated string that outlives the system). While the server runs,
// the next save waits a few times as long as the last one took, at most
// half a second (a change that comes sooner is saved a moment later, or
// when the server ends), and a failed save is tried again every 10 s.
bool saveState(pappl_system_t* system, void* data);

// The last save, from any thread, before the process ends: what it wrote
// stays the state (a job it lists as printing prints again at the next
// start, even when the job ends aborted as the process stops it).
bool saveFinalState(pappl_system_t* system, const std::string& path);

// Before papplSystemRun: the state file through PAPPL's loader, cleaned;
// then the files that jobs taken after the last save (the server killed)
// left in the spool directory are removed. False when there is no state
// file or it cannot be read.
bool loadState(pappl_system_t* system, const std::string& path, const std::string& spool);

// True while loadState runs: a printer made now comes from the state file.
bool loadingState();

// For the cupsFileOpen stand-in (app/pappl_shims): the memory file that
// PAPPL's saver writes to while saveState runs on this thread, in place of
// the state file it names; NULL for any other file.
cups_file_t* stateFileOpen(const char* filename, const char* mode);

}  // namespace vk208::app
