// The sub-commands the app answers itself instead of PAPPL's main loop:
// `status`, whose line PAPPL 1.3.1 runs into the date ("GMTpaused") and
// dates 1970 on a fresh server; `submit`, whose -n PAPPL drops, which takes
// one page range and any option value without a word, and `options`, which
// lists none of the printer's own options. None of them starts a server of
// its own: they find the running one on the same domain sockets PAPPL's
// main loop tries.
#pragma once

#include <cups/cups.h>

#include <string>
#include <vector>

namespace vk208::app {

// The domain sockets a sub-command run by this user tries, in order: the
// user's own server's, then the system server's (SNAP_COMMON, else /run).
std::vector<std::string> serverSockets(const char* base_name);

// A connection to the first of them that answers, or nullptr.
http_t* connectToServer(const char* base_name);

// Says in one line that no server runs and how to start one; 1.
int noServer(const char* base_name);
// Whether a server answers on one of serverSockets().
bool serverRunning(const char* base_name);

// `devices [-l]`: the devices a printer can be added on, and a line when
// there is none.
int devicesCommand(const char* base_name, int argc, char* argv[]);

// One line for a state: "Running, stopped since DATE (paused)." The date
// is left out when the server gives none (time 0 or missing).
std::string statusLine(int state, time_t since, const std::string& reasons);

// `options [-d PRINTER | -u URI]`: what submit takes for the printer,
// each with its values.
int optionsCommand(const char* base_name, int argc, char* argv[]);

// `submit [-d PRINTER | -u URI] [-n COPIES] [-o NAME=VALUE]... FILE...`:
// every option is checked against what the printer takes before a job is
// sent; prints PRINTER-JOBID a job.
int submitCommand(const char* base_name, int argc, char* argv[]);

// `status [-d PRINTER]`: argv without the program and sub-command names.
// The exit status; messages go to standard output and errors to standard
// error, each one line.
int statusCommand(const char* base_name, int argc, char* argv[]);

}  // namespace vk208::app
