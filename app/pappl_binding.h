// The app's hold on the PAPPL it was written for. The executable replaces
// functions that libpappl calls (app/pappl_shims.cpp, app/ipp_gate.cpp,
// app/web_guard.cpp, app/client_limits.cpp, app/state_file.cpp) and calls
// some of libpappl's private ones (app/pappl_private.h). That holds only as
// long as libpappl calls them through its PLT and exports them: a PAPPL
// built with -Bsymbolic-functions, -fno-semantic-interposition or LTO, an
// executable built with -fvisibility=hidden, or another PAPPL release would
// silently leave the app without its safeguards. The system callback runs
// requireBinding() before the server listens.
#pragma once

#include <string>

namespace vk208::app {

// The definition a replacement stands in front of: the next one after the
// executable's in the dynamic link order. One that is missing ends the
// process with a line naming it (requireBinding finds that first).
void* nextDefinition(const char* name);

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(nextDefinition(name));
}

// Why this process's libraries do not run the app as it was written, in
// one line naming the function; empty when every replacement is the one
// libpappl calls, every one that wraps a definition has it, and every
// private function the app calls is in libpappl.
std::string bindingProblem();

// bindingProblem(), or the process ends (status 1) with
// "vk208-printer-app: PAPPL <version> is needed: <problem>". Returns the
// seconds the check took, for the log.
double requireBinding();

// Whether code at this address (a caller's return address) is libpappl's:
// a replacement of a libcups function that is meant for PAPPL's calls
// leaves everyone else's alone.
bool inPappl(const void* address);

}  // namespace vk208::app
