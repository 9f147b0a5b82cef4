// Fuzz target: arbitrary bytes as the raster input of a whole job, from
// startJob over every page to endJob, exactly as runFilter drives it. The
// printer stream goes to /dev/null and diagnostics are off, so what is
// exercised is the print path a rasterizer's output takes.
//
// The last input byte picks the job options. Bytes after the raster's last
// page print nothing (they only make the job fail as bad input), so a raster
// from the corpus prints as it did and a mutation of its last byte tries
// another halftone, mirror or negative setting.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "command/framing.h"
#include "filter/band_encoder.h"
#include "base/cancel.h"
#include "filter/driver.h"
#include "filter/job_settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/raster_job_options.h"

namespace {

int gRasterFd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vk208::fuzz::setUpQuietFilter();
  gRasterFd = ::memfd_create("raster", MFD_CLOEXEC);
  if (gRasterFd < 0) ::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (::ftruncate(gRasterFd, 0) != 0 || ::lseek(gRasterFd, 0, SEEK_SET) != 0) ::abort();
  vk208::fuzz::writeAllOrAbort(gRasterFd, data, size);
  if (::lseek(gRasterFd, 0, SEEK_SET) != 0) ::abort();

  // What one filter process starts with: every piece of process-wide job
  // state back at its initial value.
  vk208::resetBandEncoder();
  vk208::resetStandardOutputStateForTesting();
  vk208::gCancelRequested = 0;

  std::string options = vk208::fuzz::rasterJobOptions({data, size});
  std::string program = "rastertovk208", jobId = "1", user = "u", title = "t", copies = "1";
  char* argv[] = {program.data(), jobId.data(), user.data(), title.data(), copies.data(), options.data(), nullptr};
  vk208::JobCxtHolder jobCxt;
  if (vk208::InitContextData(6, argv, gRasterFd, &jobCxt) == vk208::kStatusOk) (void)vk208::runJob(jobCxt.get());
  vk208::TermContextData(&jobCxt);
  return 0;
}
