// PWG and Apple raster jobs, spooled whole before they print. PAPPL 1.3
// prints a raster while the client sends it, but only when the printer is
// idle by a check it does not hold: clients sending at the same time got
// "busy" and aborted jobs, or printed over each other into one device. A
// raster spooled like any other document waits its turn in PAPPL's queue
// (also while the printer is stopped) and prints through the driver's
// raster file filter (printRasterFile). A client that stops sending is
// dropped after the client timeout and its job aborted with the reason.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

inline constexpr int kDefaultClientTimeout = 30;  // seconds

// Set once before the server runs (server option client-timeout).
void setClientTimeout(int seconds);

// In place of PAPPL's _papplJobCopyDocumentData for a raster: reads the
// document into the job's spool file, answers the request and submits the
// job. A document that cannot be spooled (a full disk) is refused with an
// IPP error, its job aborted with the reason and nothing of it kept.
void spoolRaster(pappl_client_t* client, pappl_job_t* job);

// Why the spooled document of the job is not the client's whole document
// (the client went silent), or empty.
std::string spoolProblem(pappl_job_t* job);

}  // namespace vk208::app
