// The job and page lifecycle: startJob opens the raster stream, startPage and
// endPage bracket every page (the first startPage sends the job setup, every
// endPage a page feed and reads the next header), endJob sends the final
// paper feed and releases everything.
#pragma once

#include <cups/raster.h>

#include <memory>

#include "base/cups_handles.h"
#include "filter/job_settings.h"
#include "filter/raster_input.h"
#include "base/status.h"

namespace vk208 {

// Per-job raster state, attached to the JobCxt between startJob and endJob.
struct JobInfomation {
  JobCxt* jobCxt = nullptr;
  int pageCount = 0;
  bool isRasterEnd = false;
  // Declared before the stream read through it, so it outlives the stream.
  std::unique_ptr<RasterInput> input;
  RasterHandle raster;
  // The current page's header from startPage to endPage, then the next one's.
  std::unique_ptr<cups_page_header2_t> header;
  int resolution = 0;  // of the first page: later headers overwrite the buffer
  int currentPageJobDatFd = -1;
  // A header the encoder cannot read safely ended the raster: the job fails.
  bool headerRejected = false;
  // The raster broke off: inside a page, or with bytes after the last whole
  // page that are no header. What was read is printed; the job fails.
  bool inputBroken = false;
};

StatusCode startJob(JobCxt* jobCxt);
StatusCode startPage(JobCxt* jobCxt);
StatusCode endPage(JobCxt* jobCxt);
StatusCode endJob(JobCxt* jobCxt);

// The current page's header. Part of the driver's documented interface; the
// filter itself reads info->header.
bool getCUPSHeader(JobInfomation* info, cups_page_header2_t** header);
bool getIsRasterEnd(const JobInfomation* info, uint8_t* flag);
bool getCurrentPageJobDatFd(const JobInfomation* info, int* fd);

}  // namespace vk208
