// Documents spooled whole before they print, read by the app instead of by
// PAPPL 1.3, which printed a PWG or Apple raster while the client sent it,
// but only when the printer was idle by a check it did not hold (clients
// sending at the same time got "busy" and aborted jobs, or printed over
// each other into one device), and waited for a silent client of any other
// format for ever. A spooled document waits its turn in PAPPL's queue (also
// while the printer is stopped); a raster prints through the driver's
// raster file filter (printRasterFile). A client that stops sending is
// dropped after the client timeout: a raster's whole pages still print and
// its job ends aborted with the reason, any other document is refused. A
// document that cannot be spooled (a full disk) is refused with an IPP
// error, its job aborted with the reason and nothing of it kept.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

inline constexpr int kDefaultClientTimeout = 30;  // seconds

// Set once before the server runs (server option client-timeout).
void setClientTimeout(int seconds);

// In place of PAPPL's _papplJobCopyDocumentData: reads the document into
// the job's spool file, answers the request and submits the job.
void spoolDocument(pappl_client_t* client, pappl_job_t* job);

// Why the spooled document of the job is not the client's whole document
// (the client went silent), or empty.
std::string spoolProblem(pappl_job_t* job);

}  // namespace vk208::app
