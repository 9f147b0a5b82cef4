// Who may act on a job or change a printer: the job's own user or the
// app's owner; and what of other users' jobs a client may read.
#pragma once

#include "app/ipp_gate.h"

#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

// The reason to refuse this client's request ("" = allowed).
std::string accessProblem(pappl_client_t* client, IppTarget target);

// Takes out of a response what this client may not read.
void hideFromClient(pappl_client_t* client, IppTarget target, ipp_t* response);

}  // namespace vk208::app
