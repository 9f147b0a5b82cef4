#include "filter/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/cancel.h"
#include "base/fd.h"
#include "debug/debug_mode.h"
#include "debug/filter_param.h"
#include "debug/ppd_dump.h"
#include "debug/print_capture.h"
#include "debug/timing_log.h"
#include "image/page_image.h"
#include "image/raster_capture.h"
#include "filter/band_encoder.h"
#include "filter/job_commands.h"
#include "filter/lifecycle.h"

namespace vk208 {

StatusCode runJob(JobCxt* jobCxt) {
  useJobOutput();
  StatusCode result = startJob(jobCxt);
  while (result == kStatusOk && !cancelRequested()) {
    // The encoder's own failures end the page; only an exhausted heap also
    // ends the job, once the page has been fed out.
    bool outOfMemory = false;
    if (const StatusCode page = startPage(jobCxt); page == kStatusOk) {
      outOfMemory = createJobData(jobCxt) == kStatusNoMemory;
    } else {
      outOfMemory = page == kStatusNoMemory;
    }
    result = endPage(jobCxt);
    if (result == kStatusOk && outOfMemory) result = kStatusNoMemory;
    uint8_t rasterEnd = 0;
    if (jobCxtGetIsRasterEnd(jobCxt, &rasterEnd) && rasterEnd != 0) break;
  }
  const StatusCode ended = endJob(jobCxt);
  if (result == kStatusOk && cancelRequested()) result = kStatusCancelled;
  return result != kStatusOk ? result : ended;
}

namespace {

// Releases what the driver holds on every path out of runFilter.
struct DriverState {
  // What the job reads: standard input, the file of argv[6], or the debug
  // modes' copy of either. Standard input is the print server's: only the
  // file and the copy are closed here.
  int inputFd = STDIN_FILENO;
  Fd file;
  Fd copy;
  RasterTail tail;
  JobCxtHolder jobCxt;
  std::string capturePath;
  // No timing record is ever started here, so the timing calls only settle
  // the timing switch.
  TimeProcessRecordPtr timing;
  ~DriverState() {
    // The capture holds the whole job once the job has ended.
    (void)closeJobDataFile();
    TermContextData(&jobCxt);
    copy.reset();
    file.reset();
    endTimeProcess(&timing, "end");
  }
};

}  // namespace

int runFilter(int argc, char** argv, char** envp) {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  DriverState state;
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "rastertovk208");
    return kStatusFailure;
  }
  if (argc == 7) {
    int fd;
    do {
      fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      ::sleep(1);
      return kStatusFailure;
    }
    state.file.reset(fd);
    state.inputFd = fd;
  }
  // libcups reads a PPD to its end before it parses it: a FIFO or device
  // in its place would hold the job (and ignore SIGTERM) for ever.
  if (const char* ppd = std::getenv("PPD"); ppd != nullptr) {
    struct stat info;
    if (::stat(ppd, &info) == 0 && !S_ISREG(info.st_mode)) return kStatusFailure;
  }

  initDebug(argc, argv, envp);
  (void)getDebugMode();

  // A diagnostic file the debug modes cannot create ends the run unprinted.
  if (outputFilterParam(argc, argv, envp) != 0) return kExitDiagnosticFailure;
  if (outputPPDInfo() != 0) return kExitDiagnosticFailure;
  outputTime(&state.timing, "raster data output start");
  // In the debug modes the job prints from a copy of its input, and from
  // the rest of the input when the copy fell short of a pipe (a full disk):
  // nothing read from the input is lost to the printer.
  if (const int copy = createImageDatafromCUPSRaster(state.inputFd, kImageFormatPNG, &state.capturePath, &state.tail);
      copy != -1) {
    state.copy.reset(copy);
    // The job's own input stays open only while the capture's tail still
    // reads from it.
    if (state.tail.fd != state.inputFd) state.file.reset();
    state.inputFd = copy;
  }
  outputTime(&state.timing, "raster data output end");
  if (createJobDataFile() != 0) return kExitDiagnosticFailure;
  if (const StatusCode s = InitContextData(argc, argv, state.inputFd, &state.jobCxt); s != kStatusOk) return s;
  state.jobCxt->rasterTail = &state.tail;
  return runJob(state.jobCxt.get());
}

}  // namespace vk208
