#include "app/raster_spool.h"

#include "app/document_password.h"
#include "app/pappl_private.h"
#include "app/pdf_document.h"
#include "app/raster_job.h"
#include "app/raster_stream.h"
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
#include <utility>
#include <vector>

namespace vk208::app {
namespace {

int gClientTimeout = kDefaultClientTimeout;

// A job among all printers' (each printer numbers its own jobs).
using JobKey = std::pair<int, int>;
JobKey keyOf(pappl_job_t* job) { return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)}; }

// Jobs whose client went silent, with the reason; read by the job thread
// that prints them.
std::mutex gStalledMutex;
std::map<JobKey, std::string> gStalled;

// Rasters whose client still sends.
std::mutex gUploadsMutex;
std::map<JobKey, std::shared_ptr<Upload>> gUploads;

constexpr int kWaitSlice = 100;  // ms between looks at cancel and the clock

int compareNames(void* a, void* b, void*) { return std::strcmp(static_cast<char*>(a), static_cast<char*>(b)); }

}  // namespace

void setClientTimeout(int seconds) { gClientTimeout = seconds > 0 ? seconds : kDefaultClientTimeout; }

std::string spoolProblem(pappl_job_t* job) {
  std::lock_guard lock{gStalledMutex};
  const auto found = gStalled.find(keyOf(job));
  if (found == gStalled.end()) return {};
  std::string why = found->second;
  gStalled.erase(found);
  return why;
}

void Upload::wrote(std::size_t bytes) {
  {
    std::lock_guard lock{mutex_};
    written_ += bytes;
  }
  more_.notify_all();
}

void Upload::end() {
  {
    std::lock_guard lock{mutex_};
    ended_ = true;
  }
  more_.notify_all();
}

bool Upload::waitBeyond(std::uint64_t offset) {
  std::unique_lock lock{mutex_};
  more_.wait(lock, [&] { return ended_ || written_ > offset; });
  return written_ > offset;
}

std::shared_ptr<Upload> uploadOf(pappl_job_t* job) {
  std::lock_guard lock{gUploadsMutex};
  const auto found = gUploads.find(keyOf(job));
  return found == gUploads.end() ? nullptr : found->second;
}

ssize_t SpoolFile::read(unsigned char* to, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      offset += static_cast<std::uint64_t>(n);
      return n;
    }
    if (n < 0 || !upload) return 0;
    if (before_wait) before_wait();
    if (!upload->waitBeyond(offset)) return 0;
  }
}

bool SpoolFile::rewind() {
  offset = 0;
  return ::lseek(fd, 0, SEEK_SET) == 0;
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

// The end of a raster's upload once its job is queued: the job, printing or
// waiting, reads to the end of what came and ends with the reason when it
// is not the client's whole document.
void finishUpload(pappl_client_t* client, pappl_job_t* job, Upload& upload, int spool_error, const std::string& stalled,
                  std::size_t total, bool cut) {
  const JobKey id = keyOf(job);
  std::string why = stalled;
  if (spool_error) why = std::string{"The document could not be spooled: "} + std::strerror(spool_error) + ".";
  if (!why.empty()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    std::lock_guard lock{gStalledMutex};
    gStalled[id] = why;
  }
  upload.end();
  {
    std::lock_guard lock{gUploadsMutex};
    gUploads.erase(id);
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data%s.", static_cast<unsigned long>(total),
              cut ? " (cut short)" : "");
  if (spool_error) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "%s", why.c_str());
  } else {
    papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  }
  respondWithJob(client, job);
}

}  // namespace

namespace {

// The client's document as it comes, each piece written to the spool file
// as it is read.
struct Receiver {
  pappl_job_t* job = nullptr;
  http_t* http = nullptr;
  int fd = -1;
  bool chunked = false;
  // Why the document could not be spooled (errno), or 0. The rest of the
  // document is still read, so that the client gets to read the answer.
  int spool_error = 0;
  std::size_t total = 0;
  bool cut = false;
  bool ended = false;
  std::string stalled;
  std::shared_ptr<Upload> upload;  // once the job is queued
  bool discard = false;            // the job is over: the rest is read, not kept

  // Reads the next piece into `to` (and the spool file): its size, 0 once
  // the document is over (whole, cut short, its client silent, or its job
  // canceled).
  ssize_t receive(unsigned char* to, std::size_t size) {
    int idle = 0;
    while (!ended && !papplJobIsCanceled(job)) {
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
      const ssize_t n = httpRead(http, reinterpret_cast<char*>(to), size);
      if (n == 0) break;
      if (n < 0) {
        cut = true;
        break;
      }
      if (!spool_error && !discard && upload && papplJobGetState(job) >= IPP_JSTATE_CANCELED) discard = true;
      if (!spool_error && !discard) {
        spool_error = writeAll(fd, reinterpret_cast<const char*>(to), static_cast<std::size_t>(n));
        if (!spool_error) {
          total += static_cast<std::size_t>(n);
          if (upload) upload->wrote(static_cast<std::size_t>(n));
        }
      }
      return n;
    }
    ended = true;
    return 0;
  }
};

// Reads the client's raster until its first page is whole (or the document
// shows that it never will be): a job that prints goes on printing, so the
// printer is not held for a client that has not sent a page yet.
void receiveFirstPage(Receiver& rx) {
  ByteSource in{[&rx](unsigned char* to, std::size_t size) { return rx.receive(to, size); }};
  const std::optional<RasterFormat> format = readRasterStart(in);
  cups_page_header2_t header;
  if (!format || readPageHeader(in, *format, header) != HeaderRead::kPage || !pageProblem(header).empty()) return;
  PageRead page = startPage(*format, header, PageCrop{});
  unsigned kept = 0;  // the crop keeps nothing
  while (readLineGroup(in, page, kept)) {
  }
}

}  // namespace

void spoolDocument(pappl_client_t* client, pappl_job_t* job) {
  http_t* http = papplClientGetHTTP(client);
  const char* format = papplJobGetFormat(job);
  const bool raster = format && (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
  char filename[1024];
  const int fd = papplJobOpenFile(job, filename, sizeof filename, nullptr, nullptr, "w");
  const char* encoding = httpGetField(http, HTTP_FIELD_TRANSFER_ENCODING);
  Receiver rx;
  rx.job = job;
  rx.http = http;
  rx.fd = fd;
  rx.chunked = encoding && !strcasecmp(encoding, "chunked");
  rx.spool_error = fd < 0 ? errno : 0;
  // A raster prints while it arrives: its job is queued once its first page
  // is in, and from then on its printing reads what comes after.
  if (raster && !rx.spool_error) {
    receiveFirstPage(rx);
    if (!rx.ended && !rx.spool_error && !papplJobIsCanceled(job)) {
      const off_t declared = rx.chunked ? 0 : httpGetLength2(http);
      rx.upload = std::make_shared<Upload>(declared > 0 ? static_cast<std::uint64_t>(declared) : 0);
      rx.upload->wrote(rx.total);
      {
        std::lock_guard lock{gUploadsMutex};
        gUploads[keyOf(job)] = rx.upload;
      }
      papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Queued with its first page (%lu bytes); printing while receiving.",
                  static_cast<unsigned long>(rx.total));
      _papplJobSubmitFile(job, filename);
    }
  }
  std::array<unsigned char, 65536> buffer;
  while (rx.receive(buffer.data(), buffer.size()) > 0) {
  }
  int spool_error = rx.spool_error;
  if (fd >= 0 && ::close(fd) != 0 && !spool_error) spool_error = errno;
  const std::size_t total = rx.total;
  const bool cut = rx.cut;
  const std::string& stalled = rx.stalled;
  if (rx.upload) {
    finishUpload(client, job, *rx.upload, spool_error, stalled, total, cut);
    return;
  }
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
    gStalled[keyOf(job)] = stalled;
  }
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  // Before the hand-over, while no job thread can touch the job.
  respondWithJob(client, job);
  _papplJobSubmitFile(job, filename);
}

}  // namespace vk208::app
