#include "app/raster_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>

// PAPPL 1.3.1's own steps of a document upload (exported, not in its
// headers): the job's attributes into the response, and the hand-over of
// a spooled file to the printer's queue.
extern "C" void _papplJobCopyAttributesNoLock(pappl_job_t* job, pappl_client_t* client, cups_array_t* ra);
extern "C" void _papplJobSubmitFile(pappl_job_t* job, const char* filename);
extern "C" void _papplJobSetState(pappl_job_t* job, ipp_jstate_t state);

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

void spoolRaster(pappl_client_t* client, pappl_job_t* job) {
  http_t* http = papplClientGetHTTP(client);
  char filename[1024];
  const int fd = papplJobOpenFile(job, filename, sizeof filename, nullptr, nullptr, "w");
  const int open_error = errno;
  std::size_t total = 0;
  bool cut = fd < 0;
  if (fd >= 0) {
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
          papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why);
          {
            std::lock_guard lock{gStalledMutex};
            gStalled[papplJobGetID(job)] = why;
          }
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
      if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write the spool file: %s", std::strerror(errno));
        cut = true;
        break;
      }
      total += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of raster data%s.", static_cast<unsigned long>(total),
              cut ? " (cut short)" : "");

  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  cups_array_t* ra = cupsArrayNew(compareNames, nullptr);
  for (const char* name : {"job-id", "job-state", "job-state-message", "job-state-reasons", "job-uri"}) {
    cupsArrayAdd(ra, const_cast<char*>(name));
  }
  // Before the hand-over, while no job thread can touch the job.
  _papplJobCopyAttributesNoLock(job, client, ra);
  cupsArrayDelete(ra);

  if (fd < 0) {
    papplJobSetMessage(job, "The document could not be spooled: %s", std::strerror(open_error));
    papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    _papplJobSetState(job, IPP_JSTATE_ABORTED);
    return;
  }
  if (papplJobIsCanceled(job)) {
    ::unlink(filename);
    return;
  }
  // A document cut short still goes to the queue: the printer's filter
  // ends it with the reason (the client's silence, or a cut page).
  _papplJobSubmitFile(job, filename);
}

}  // namespace vk208::app
