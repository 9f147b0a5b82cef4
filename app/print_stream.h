// One job's run of rastertovk208: the filter as a child process whose
// standard output a thread copies to the printer's device, and the CUPS
// raster written into its standard input. The raster path (the client's
// lines, app/raster_stream.h), the image path (PAPPL's decoded lines) and the
// PDF path (Ghostscript's raster) each feed one of these, so the device
// always gets exactly what the filter writes. The raster is gathered in a
// large buffer and handed to the pipe in few big writes: one write per line
// would wake the filter thousands of times a page.
#pragma once

#include "app/app_config.h"
#include "app/child_process.h"
#include "app/job_options.h"
#include "app/page_plan.h"
#include "base/cups_handles.h"
#include "base/fd.h"

#include <cups/raster.h>
#include <pappl/pappl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vk208::app {

// The page header the filter gets for a page of the imageable area.
cups_page_header2_t filterPageHeader(unsigned width, unsigned height, unsigned sheet_width_pt,
                                     unsigned sheet_length_pt);

class PrintStream {
 public:
  // Starts the filter for the job; nothing (and the job's message set) when
  // it cannot be started. Its raster holds every copy of every page: the
  // filter is told one copy.
  static std::unique_ptr<PrintStream> start(pappl_job_t* job, pappl_device_t* device, const AppConfig& config,
                                            const FilterRequest& request);
  ~PrintStream();
  PrintStream(const PrintStream&) = delete;
  PrintStream& operator=(const PrintStream&) = delete;

  // The raster going into the filter (uncompressed); what libcups writes
  // through it lands in the buffer.
  cups_raster_t* raster() const { return raster_.get(); }

  // Room for `size` bytes at the end of the buffered input, to be filled by
  // the caller (a line cropped straight into place); nothing when the
  // filter no longer takes input.
  unsigned char* reserve(std::size_t size);
  // Hands what is buffered to the filter. False once the filter stopped
  // taking input.
  bool flush();
  // Hands on what is buffered once it is worth a write of its own (the
  // filter then reads a few dozen KiB at a time, not every line).
  bool flushSome() { return buffered_ < kWorthAWrite || flush(); }
  bool inputFailed() const { return input_failed_; }
  // Ends the filter's input where it is, mid-page or not: the filter sees
  // the raster end there.
  void endInput();

  // Asks the filter to stop at the next page boundary (it feeds out the page
  // it is printing); what it still writes goes to the device.
  void cancel();
  bool deviceFailed() const { return device_failed_.load(); }

  // Ends the filter's input, copies the rest of its output, waits for it and
  // reports the outcome on the job. True when the job printed (or was
  // cancelled cleanly).
  bool finish();

 private:
  PrintStream(pappl_job_t* job, pappl_device_t* device) : job_(job), device_(device) {}
  void copyOutput(int fd);
  static ssize_t bufferWrite(void* self, unsigned char* data, std::size_t size);

  // Large enough that a page goes to the filter in a few dozen writes.
  static constexpr std::size_t kInputBuffer = 256 * 1024;
  static constexpr std::size_t kOutputBuffer = 256 * 1024;
  static constexpr std::size_t kWorthAWrite = 32 * 1024;

  pappl_job_t* job_;
  pappl_device_t* device_;
  Child filter_;
  pid_t filter_pid_ = -1;
  Fd to_filter_;
  Fd from_filter_;
  std::vector<unsigned char> buffer_;
  std::size_t buffered_ = 0;
  bool input_failed_ = false;
  RasterHandle raster_;
  std::thread copier_;
  std::atomic<bool> device_failed_{false};
  std::atomic<bool> input_open_{true};
  std::atomic<int> device_errno_{0};
  bool cancel_sent_ = false;
  bool finished_ = false;
};

// The filter runs of one job. Pages that print with the same settings go
// through one run of the filter; where an override changes them, the run
// ends and another starts, so each stretch of pages prints exactly as the
// filter prints those pages with those settings. No run starts before a
// page is to print: a job that prints no page writes nothing to the device.
class JobStreams {
 public:
  JobStreams(pappl_job_t* job, pappl_device_t* device, const AppConfig& config, JobRequest request,
             std::vector<PageOverride> overrides)
      : job_(job),
        device_(device),
        config_(&config),
        request_(std::move(request)),
        overrides_(std::move(overrides)) {}

  // The run that page `page` of the document prints through (the one
  // before it ended first); nothing when it cannot start or the one before
  // failed (the job's message says why).
  PrintStream* forPage(int page);
  // The run now printing, if any.
  PrintStream* current() const { return stream_.get(); }
  // Ends the run now printing. True when it printed (or nothing ran).
  bool finish();

 private:
  pappl_job_t* job_;
  pappl_device_t* device_;
  const AppConfig* config_;
  JobRequest request_;
  std::vector<PageOverride> overrides_;
  std::string options_;  // the current run's filter options
  std::unique_ptr<PrintStream> stream_;
};

// A job's print options, deleted with the handle.
struct PrintOptionsDelete {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};
using PrintOptions = std::unique_ptr<pappl_pr_options_t, PrintOptionsDelete>;

// The app's configuration, as the job's printer's driver holds it.
const AppConfig& configOf(pappl_job_t* job);

// Ends the job's printing with a reason and a message (logged too).
void abortJob(pappl_job_t* job, pappl_jreason_t reason, const std::string& message);

// The page plan of a job (its page-ranges, copies, multiple-document-handling
// and overrides).
PagePlan jobPlan(pappl_job_t* job);

// True when a user or administrator cancelled the job. PAPPL's own
// papplJobIsCanceled is also true for a job already aborted, which must not
// be taken for a cancel (the filter would be stopped and the reason lost).
bool cancelRequested(pappl_job_t* job);

// Waits for a job's cancel without looking at a clock: the system's event
// callback (PAPPL reports every Cancel-Job as an event) wakes every watch,
// and each looks at its own job.
class CancelWatch {
 public:
  // From the system's event callback.
  static void jobChanged();
  // Until the job is cancelled (true) or stop() is called (false).
  bool wait(pappl_job_t* job);
  void stop();

 private:
  bool stopped_ = false;
};

// Stops the printer with a reason after its device went away mid-job.
void reportDeviceLost(pappl_job_t* job, int error);

// The filter's environment: only what a CUPS filter needs.
std::vector<std::string> filterEnvironment(const AppConfig& config, const char* content_type);

// argv of a CUPS filter for this job: PROGRAM JOBID USER TITLE COPIES OPTIONS.
std::vector<std::string> filterArguments(const std::string& program, pappl_job_t* job, const std::string& options,
                                         int copies = 1);

}  // namespace vk208::app
