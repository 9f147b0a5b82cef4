#include "filter/lifecycle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_files.h"
#include "debug/debug_mode.h"
#include "base/alloc.h"
#include "base/fd.h"
#include "filter/band_encoder.h"
#include "base/cancel.h"
#include "filter/job_commands.h"
#include "halftone/dither.h"
#include "image/page_image.h"

namespace vk208 {

namespace {

// The debug modes' status log, from startJob to endJob.
Fd gStatusLog;

void closeStatusLog() { gStatusLog.reset(); }

// The final paper feed is counted in dot lines at the first page's
// resolution: a resolution no rasterizer makes would feed miles of paper
// (four units at 2^31 dpi are 17 million line feeds).
constexpr uint32_t kMaxResolution = 9600;

// Reads the next page header. A header the encoder cannot read safely ends
// the raster where it stands: nothing of that page is printed and no later
// header is read.
// A raster ends cleanly only where a page ends: a header read that fails
// where bytes were left (a header cut short, garbage, one libcups refuses)
// or on a failing read means the input is broken. The reads libcups asked
// for during the header read tell which.
bool readPageHeader(JobInfomation& info) {
  cups_page_header2_t& header = *info.header;
  const RasterReadMark before = info.input->mark();
  if (cupsRasterReadHeader2(info.raster.get(), &header) == 0) {
    header = {};
    info.isRasterEnd = true;
    if (!info.input->endedCleanlySince(before)) info.inputBroken = true;
    return false;
  }
  if (!pageGeometry(header) || header.HWResolution[0] > kMaxResolution) {
    header = {};
    info.isRasterEnd = true;
    info.headerRejected = true;
    return false;
  }
  return true;
}

JobInfomation* infoOf(JobCxt* jobCxt) {
  JobInfomation* info = nullptr;
  jobCxtGetJobInfomation(jobCxt, &info);
  return info;
}

}  // namespace

StatusCode startJob(JobCxt* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;

  // The status log is created empty in the debug modes; it marks that the
  // job ran and is closed by endJob.
  if (const std::string name = debugFileName("statuslog"); !name.empty()) {
    if (int fd = -1; open_logFile(name.c_str(), &fd, true) == 0) gStatusLog.reset(fd);
  }

  gZPData = tryMakeUnique<PageImageInfo>();
  if (!gZPData) return kStatusNoMemory;
  gZPData->jobNumber = static_cast<uint32_t>(std::strtoul(jobCxt->jobId != nullptr ? jobCxt->jobId : "", nullptr, 10));
  // Page images are switched by the directory alone, once per job.
  gTIFF_OUTPUT = pageImageDirectoryExists();

  resetBandEncoder();
  std::unique_ptr<JobInfomation> info = tryMakeUnique<JobInfomation>();
  if (!info) return kStatusNoMemory;
  info->jobCxt = jobCxt;
  info->pageCount = 0;
  info->isRasterEnd = false;
  info->currentPageJobDatFd = -1;
  info->header = tryMakeUnique<cups_page_header2_t>();
  if (!info->header) return kStatusNoMemory;

  int fd = -1;
  if (!jobCxtGetRasterFd(jobCxt, &fd)) return kStatusFailure;
  info->input = tryMakeUnique<RasterInput>();
  if (!info->input) return kStatusNoMemory;
  bool noMemory = false;
  info->raster.reset(openRasterInput(*info->input, fd, &noMemory, jobCxt->rasterTail));
  if (noMemory) return kStatusNoMemory;
  // A job cancelled while its input had not yet begun is cancelled, not bad input.
  if (!info->raster) return info->input->cancelled ? kStatusCancelled : kStatusFailure;
  jobCxtSetJobInfomation(jobCxt, std::move(info));
  return kStatusOk;
}

StatusCode startPage(JobCxt* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  JobInfomation* info = infoOf(jobCxt);
  if (info == nullptr) return kStatusFailure;

  ++info->pageCount;
  const cups_page_header2_t& header = *info->header;
  if (info->pageCount == 1) {
    // A stream without a (printable) page: the encoder finds zero lines.
    if (!readPageHeader(*info)) return kStatusOk;
    info->resolution = static_cast<int>(header.HWResolution[0]);
    if (initDither(std::max(kDitherMinimumCapacity, header.cupsWidth)) != 0) return kStatusNoMemory;
    if (const StatusCode s = cmdJobStart(jobCxt, header); s != kStatusOk) return s;
  } else if (header.cupsWidth > ditherCapacity()) {
    // The error lines always hold the widest page of the job so far.
    if (initDither(header.cupsWidth) != 0) return kStatusNoMemory;
  }
  if (gTIFF_OUTPUT) startPageImages(static_cast<uint32_t>(info->pageCount), header);
  return kStatusOk;
}

StatusCode endPage(JobCxt* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  JobInfomation* info = infoOf(jobCxt);
  if (info == nullptr) return kStatusFailure;

  // Read before the page feed, so the driver knows whether a page follows.
  // A cancelled job starts no further page; a cancel that comes while the
  // read waits for the next header ends that wait.
  if (cancelRequested()) info->isRasterEnd = true;
  if (!info->isRasterEnd) readPageHeader(*info);
  const bool cancelled = cancelRequested();
  if (cancelled) info->isRasterEnd = true;
  if (const StatusCode s = cmdPagefeed(jobCxt); s != kStatusOk) return s;
  if (gTIFF_OUTPUT) endPageImages();
  if (cancelled) return kStatusCancelled;
  return info->headerRejected || info->inputBroken ? kStatusFailure : kStatusOk;
}

StatusCode endJob(JobCxt* jobCxt) {
  if (jobCxt == nullptr) {
    closeStatusLog();
    return kStatusMissingArgument;
  }
  JobInfomation* info = infoOf(jobCxt);
  termDither();

  int formFeed = kFormFeedNo;
  jobCxtGetFormFeed(jobCxt, &formFeed);
  int paperFeed = 0;
  if (formFeed == kFormFeedNo) jobCxtGetPaperFeed(jobCxt, &paperFeed);
  // A cancelled job ends on its last page feed.
  if (paperFeed != 0 && info != nullptr && !cancelRequested()) {
    // One unit of paper feed is half an inch at the first page's resolution.
    int64_t lines = static_cast<int64_t>(paperFeed) * (info->resolution / 2);
    StatusCode s = kStatusOk;
    while (s == kStatusOk && lines > 255) {
      s = cmdLinefeed(jobCxt, 255);
      lines -= 255;
    }
    if (s == kStatusOk) s = cmdLinefeed(jobCxt, static_cast<uint8_t>(lines));
    if (s == kStatusOk) s = cmdPagefeed(jobCxt);
    if (s != kStatusOk) {
      closeStatusLog();
      return s;
    }
  }

  if (info != nullptr) {
    info->currentPageJobDatFd = -1;
    jobCxtSetJobInfomation(jobCxt, nullptr);  // closes the raster stream
  }
  std::fflush(stdout);
  closeStatusLog();
  return kStatusOk;
}

bool getCUPSHeader(JobInfomation* info, cups_page_header2_t** header) {
  if (info == nullptr || header == nullptr) return false;
  *header = info->header.get();
  return true;
}

bool getIsRasterEnd(const JobInfomation* info, uint8_t* flag) {
  if (info == nullptr || flag == nullptr) return false;
  *flag = info->isRasterEnd ? 1 : 0;
  return true;
}

bool getCurrentPageJobDatFd(const JobInfomation* info, int* fd) {
  if (info == nullptr || fd == nullptr) return false;
  *fd = info->currentPageJobDatFd;
  return true;
}

}  // namespace vk208
