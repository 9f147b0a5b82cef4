// The job driver: one job through its lifecycle, from startJob over every
// page to endJob. The process entry and the fuzz target both run it.
#pragma once

#include "filter/job_settings.h"
#include "base/status.h"

namespace vk208 {

// startJob, then startPage / createJobData / endPage until the raster ends,
// then endJob. endJob always runs; the first failure is the result, so a job
// that failed is never reported as printed.
StatusCode runJob(JobCxt* jobCxt);

// The whole filter process, main's body: argument check, diagnostics, raster
// capture, settings, job.
int runFilter(int argc, char** argv, char** envp);

}  // namespace vk208
