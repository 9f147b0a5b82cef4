// One job's run of rastertovk208: the filter as a child process whose
// standard output a thread copies to the printer's device, and the CUPS
// raster written into its standard input. Both the raster path (PAPPL's
// decoded pages) and the PDF path (Ghostscript's raster) feed one of these,
// so the device always gets exactly what the filter writes.
#pragma once

#include "app/app_config.h"
#include "app/child_process.h"
#include "app/job_options.h"

#include <cups/raster.h>
#include <pappl/pappl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vk208::app {

struct RasterClose {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};
using RasterStream = std::unique_ptr<cups_raster_t, RasterClose>;

class PrintStream {
 public:
  // Starts the filter for the job; nothing (and the job's message set) when
  // it cannot be started.
  static std::unique_ptr<PrintStream> start(pappl_job_t* job, pappl_device_t* device, const AppConfig& config,
                                            const FilterRequest& request);
  ~PrintStream();
  PrintStream(const PrintStream&) = delete;
  PrintStream& operator=(const PrintStream&) = delete;

  // The raster going into the filter.
  cups_raster_t* raster() const { return raster_.get(); }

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

  pappl_job_t* job_;
  pappl_device_t* device_;
  Child filter_;
  pid_t filter_pid_ = -1;
  Fd to_filter_;
  Fd from_filter_;
  RasterStream raster_;
  std::thread copier_;
  std::atomic<bool> device_failed_{false};
  std::atomic<int> device_errno_{0};
  bool cancel_sent_ = false;
  bool finished_ = false;
};

// Empties a file: device's file, so it holds this job's stream only.
void startFileStream(pappl_job_t* job);

// Stops the printer with a reason after its device went away mid-job.
void reportDeviceLost(pappl_job_t* job, int error);

// The filter's environment: only what a CUPS filter needs.
std::vector<std::string> filterEnvironment(const AppConfig& config, const char* content_type);

// argv of a CUPS filter for this job: PROGRAM JOBID USER TITLE 1 OPTIONS.
std::vector<std::string> filterArguments(const std::string& program, pappl_job_t* job, const std::string& options);

}  // namespace vk208::app
