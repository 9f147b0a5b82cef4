// The printer commands as the job sends them: each takes the job context,
// writes to standard output (margins and raster data also to the page's data
// file, when it has one) and reports whether standard output took it. The
// filter's standard output goes through the print data capture: installing
// that writer is the first thing a job does.
#pragma once

#include <cups/raster.h>

#include <cstdint>

#include "base/status.h"
#include "command/job_setup.h"
#include "command/row_encoder.h"
#include "filter/job_settings.h"

namespace vk208 {

// Routes standard output through writeJobData.
void useJobOutput();

// Where the job's commands go on the current page: everything to standard
// output, margins and raster data also to the page's data file when it has
// one. Built once and pointed into, so neither copied nor moved.
struct PageDestinations {
  explicit PageDestinations(const JobCxt* jobCxt);
  PageDestinations(const PageDestinations&) = delete;
  PageDestinations& operator=(const PageDestinations&) = delete;

  int out;
  int pageData = -1;
  const int* const standardOutput[2];  // a DestinationList
  const int* const withPageData[3];    // a DestinationList
  RowDestinations rows() const { return {standardOutput, withPageData}; }
};

// The settings the job setup sequence carries, read directly from the
// record whether or not they were set.
JobSetup jobSetupOf(const JobCxt& jobCxt);

// 32 without a job context; otherwise the whole sequence is sent, and the
// result says whether standard output took it. header is the first page's.
StatusCode cmdJobStart(JobCxt* jobCxt, cups_page_header2_t header);

// Page commands. 32 without a job context (cmdRaster also for length 0),
// kStatusWriteError once standard output has failed, otherwise 0.
StatusCode cmdPagefeed(JobCxt* jobCxt);
StatusCode cmdLinefeed(JobCxt* jobCxt, uint8_t lines);
StatusCode cmdMargin(JobCxt* jobCxt, int dots);
StatusCode cmdRaster(JobCxt* jobCxt, const uint8_t* data, int length);

}  // namespace vk208
