#include "app/raster_spool.h"

#include "app/document_password.h"
#include "app/pappl_private.h"
#include "app/pdf_document.h"
#include "base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vk208::app {
namespace {

int gClientTimeout = kDefaultClientTimeout;

// Jobs whose client went silent, by id, with the reason; read by the job
// thread that prints them.
std::mutex gStalledMutex;
std::map<int, std::string> gStalled;

constexpr int kWaitSlice = 100;  // ms between looks at cancel and the clock

int compareNames(void* a, void* b, void*) { return std::strcmp(static_cast<char*>(a), static_cast<char*>(b)); }

}  // namespace

void setClientTimeout(int seconds) { gClientTimeout = seconds > 0 ? seconds : kDefaultClientTimeout; }

std::string spoolProblem(pappl_job_t* job) {
  std::lock_guard lock{gStalledMutex};
  const auto found = gStalled.find(papplJobGetID(job));
  if (found == gStalled.end()) return {};
  std::string why = found->second;
  gStalled.erase(found);
  return why;
}

namespace {

// Writes all of `data`; the error of the write that failed, or 0. A full
// file system takes part of a write and fails the next.
int writeAll(int fd, const char* data, std::size_t size) {
  errno = 0;
  if (writeFully(fd, data, size) >= 0) return 0;
  return errno ? errno : ENOSPC;  // a write that took nothing
}

void respondWithJob(pappl_client_t* client, pappl_job_t* job) {
  cups_array_t* ra = cupsArrayNew(compareNames, nullptr);
  for (const char* name : {"job-id", "job-state", "job-state-message", "job-state-reasons", "job-uri"}) {
    cupsArrayAdd(ra, const_cast<char*>(name));
  }
  _papplJobCopyAttributesNoLock(job, client, ra);
  cupsArrayDelete(ra);
}

// Refused, as PAPPL refuses a document it cannot read or spool: the job
// ends aborted with the reason, and nothing of it is kept to print.
void refuse(pappl_client_t* client, pappl_job_t* job, const char* filename, const std::string& why,
            ipp_status_t status = IPP_STATUS_ERROR_INTERNAL, pappl_jreason_t reason = PAPPL_JREASON_NONE) {
  if (filename) ::unlink(filename);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  papplClientRespondIPP(client, status, "%s", why.c_str());
  papplJobSetMessage(job, "%s", why.c_str());
  if (reason != PAPPL_JREASON_NONE) papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
  papplJobCancel(job);  // out of the queue, as a job that never printed
  _papplJobSetState(job, IPP_JSTATE_ABORTED);
  respondWithJob(client, job);
}

}  // namespace

void spoolDocument(pappl_client_t* client, pappl_job_t* job) {
  http_t* http = papplClientGetHTTP(client);
  const char* format = papplJobGetFormat(job);
  const bool raster = format && (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
  char filename[1024];
  const int fd = papplJobOpenFile(job, filename, sizeof filename, nullptr, nullptr, "w");
  // Why the document could not be spooled (errno), or 0. The rest of the
  // document is still read, so that the client gets to read the answer.
  int spool_error = fd < 0 ? errno : 0;
  std::size_t total = 0;
  bool cut = false;
  std::string stalled;
  std::array<char, 65536> buffer;
  const char* encoding = httpGetField(http, HTTP_FIELD_TRANSFER_ENCODING);
  const bool chunked = encoding && !strcasecmp(encoding, "chunked");
  int idle = 0;
  while (!papplJobIsCanceled(job)) {
    // A body of known length has ended when its last byte is read; no
    // more will come to wait for.
    if (!chunked && httpGetRemaining(http) <= 0) break;
    // httpWait sees what libcups has buffered as well as the socket.
    if (!httpWait(http, kWaitSlice)) {
      idle += kWaitSlice;
      if (idle >= gClientTimeout * 1000) {
        char why[160];
        std::snprintf(why, sizeof why, "The client stopped sending the document for %d s.", gClientTimeout);
        stalled = why;
        // Nothing more is read from it, and nothing it would wait for.
        httpShutdown(http);
        cut = true;
        break;
      }
      continue;
    }
    idle = 0;
    const ssize_t n = httpRead(http, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      cut = true;
      break;
    }
    if (spool_error) continue;
    spool_error = writeAll(fd, buffer.data(), static_cast<std::size_t>(n));
    if (!spool_error) total += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && !spool_error) spool_error = errno;
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data%s.", static_cast<unsigned long>(total),
              cut ? " (cut short)" : "");

  if (spool_error) {
    refuse(client, job, fd >= 0 ? filename : nullptr,
           std::string{"The document could not be spooled: "} + std::strerror(spool_error) + ".");
    return;
  }
  if (papplJobIsCanceled(job)) {
    ::unlink(filename);
    papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    respondWithJob(client, job);
    return;
  }
  // Only a raster's whole pages print from a document cut short: the
  // printer's filter ends it with the reason (the client's silence, or a
  // cut page). Of any other document nothing could print as it was meant.
  if (cut && !raster) {
    refuse(client, job, filename, stalled.empty() ? std::string{"The document was cut short."} : stalled);
    return;
  }
  // An encrypted PDF is refused while its client waits for the answer, as
  // IPP asks, when the job's password does not open it.
  if (format && !std::strcmp(format, "application/pdf")) {
    const std::optional<Secret> password = requestPassword();
    const PdfFacts facts = inspectPdf(filename, password ? &password->text() : nullptr);
    if (facts.access == PdfAccess::kNeedsPassword || facts.access == PdfAccess::kWrongPassword) {
      refuse(client, job, filename,
             facts.access == PdfAccess::kNeedsPassword ? "The PDF is encrypted; the job needs its document-password."
                                                       : "The document-password does not open the PDF.",
             IPP_STATUS_ERROR_DOCUMENT_PASSWORD, PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR);
      return;
    }
    if (password && facts.encrypted) keepPasswordFor(job, *password);
  }
  if (!stalled.empty()) {
    std::lock_guard lock{gStalledMutex};
    gStalled[papplJobGetID(job)] = stalled;
  }
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  // Before the hand-over, while no job thread can touch the job.
  respondWithJob(client, job);
  _papplJobSubmitFile(job, filename);
}

}  // namespace vk208::app
