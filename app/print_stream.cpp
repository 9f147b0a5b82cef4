#include "app/print_stream.h"

#include "app/ppd_geometry.h"
#include "base/status.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <cerrno>
#include <cstring>

namespace vk208::app {

namespace {
// The filter's pipes hold this much, so that a writer and its reader take
// turns a few times a page rather than every 64 KiB (best effort: the
// system's pipe-max-size may refuse).
constexpr int kPipeSize = 1024 * 1024;

// How long the output copier lets the filter's output gather.
constexpr timespec kGatherPause{0, 2'000'000};

void enlargePipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, kPipeSize); }
}  // namespace

std::vector<std::string> filterEnvironment(const AppConfig& config, const char* content_type) {
  std::vector<std::string> env{
      "PATH=/usr/bin:/bin",
      "PPD=" + config.ppd,
      std::string{"CONTENT_TYPE="} + content_type,
      "FINAL_CONTENT_TYPE=application/vnd.cups-raster",
      "LC_ALL=C",
  };
  env.push_back(std::string{"TMPDIR="} + papplGetTempDir());
  return env;
}

std::vector<std::string> filterArguments(const std::string& program, pappl_job_t* job, const std::string& options,
                                         int copies) {
  const char* user = papplJobGetUsername(job);
  const char* title = papplJobGetName(job);
  return {program, std::to_string(papplJobGetID(job)), user ? user : "anonymous", title ? title : "",
          std::to_string(copies), options};
}

bool cancelRequested(pappl_job_t* job) {
  return papplJobIsCanceled(job) && papplJobGetState(job) != IPP_JSTATE_ABORTED;
}

cups_page_header2_t filterPageHeader(unsigned width, unsigned height, unsigned sheet_width_pt,
                                     unsigned sheet_length_pt) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = kDotsPerInch;
  h.HWResolution[1] = kDotsPerInch;
  h.PageSize[0] = sheet_width_pt;
  h.PageSize[1] = sheet_length_pt;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_K;
  h.cupsNumColors = 1;
  h.NumCopies = 1;
  return h;
}

std::unique_ptr<PrintStream> PrintStream::start(pappl_job_t* job, pappl_device_t* device, const AppConfig& config,
                                                const FilterRequest& request) {
  std::unique_ptr<PrintStream> stream{new PrintStream(job, device)};
  Pipe in;
  Pipe out;
  if (!makePipe(&in) || !makePipe(&out)) {
    papplJobSetMessage(job, "Unable to create pipes: %s", std::strerror(errno));
    return nullptr;
  }
  stream->filter_ = Child::spawn(filterArguments(config.filter, job, request.options),
                                 filterEnvironment(config, "application/vnd.cups-raster"), in.read.get(),
                                 out.write.get());
  if (!stream->filter_.running()) {
    papplJobSetMessage(job, "Unable to run %s", config.filter.c_str());
    return nullptr;
  }
  stream->filter_pid_ = stream->filter_.pid();
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Running %s with '%s'.", config.filter.c_str(), request.options.c_str());
  stream->to_filter_ = std::move(in.write);
  stream->from_filter_ = std::move(out.read);
  enlargePipe(stream->to_filter_.get());
  enlargePipe(stream->from_filter_.get());
  stream->buffer_.resize(kInputBuffer);
  // Uncompressed: the filter reads it as fast as it is written, and
  // compressing a page only to decompress it again costs both sides CPU.
  stream->raster_.reset(cupsRasterOpenIO(&PrintStream::bufferWrite, stream.get(), CUPS_RASTER_WRITE));
  stream->copier_ = std::thread([s = stream.get(), fd = stream->from_filter_.get()] { s->copyOutput(fd); });
  return stream;
}

PrintStream::~PrintStream() {
  if (!finished_) {
    raster_.reset();
    to_filter_.reset();
    filter_.signal(SIGTERM);
    if (copier_.joinable()) copier_.join();
  }
}

ssize_t PrintStream::bufferWrite(void* self, unsigned char* data, std::size_t size) {
  unsigned char* to = static_cast<PrintStream*>(self)->reserve(size);
  if (!to) return -1;
  std::memcpy(to, data, size);
  return static_cast<ssize_t>(size);
}

unsigned char* PrintStream::reserve(std::size_t size) {
  if (input_failed_) return nullptr;
  if (buffer_.size() - buffered_ < size) {
    if (!flush()) return nullptr;
    if (buffer_.size() < size) buffer_.resize(size);
  }
  unsigned char* at = buffer_.data() + buffered_;
  buffered_ += size;
  return at;
}

bool PrintStream::flush() {
  const unsigned char* at = buffer_.data();
  std::size_t left = buffered_;
  buffered_ = 0;
  while (left > 0 && !input_failed_) {
    const ssize_t n = ::write(to_filter_.get(), at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The filter ended early (EPIPE); its exit status says why.
      input_failed_ = true;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return !input_failed_;
}

void PrintStream::endInput() {
  if (!to_filter_) return;
  flush();
  raster_.reset();
  to_filter_.reset();
  input_open_.store(false);
}

void PrintStream::copyOutput(int fd) {
  std::vector<char> buffer(kOutputBuffer);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!device_failed_.load()) {
      if (papplDeviceWrite(device_, buffer.data(), static_cast<size_t>(n)) < 0) {
        device_errno_.store(errno);
        device_failed_.store(true);
        // Nothing more reaches the printer: let the filter stop at the page.
        ::kill(filter_pid_, SIGTERM);
      }
    }
    // The filter writes its commands a few bytes at a time; picking each
    // piece up as it comes would wake this thread for every one of them.
    // A short pause lets the pipe gather a few dozen KiB (it holds far more
    // than the filter writes meanwhile) at a delay no printer notices. Once
    // its input has ended the filter is writing its last page: what it
    // writes then goes straight on, so the job ends with its last byte.
    if (static_cast<std::size_t>(n) < kOutputBuffer / 4 && input_open_.load()) ::nanosleep(&kGatherPause, nullptr);
  }
}

void PrintStream::cancel() {
  if (cancel_sent_) return;
  cancel_sent_ = true;
  papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Canceled: stopping the filter at the page boundary.");
  filter_.signal(SIGTERM);
}

bool PrintStream::finish() {
  finished_ = true;
  endInput();
  if (copier_.joinable()) copier_.join();
  const int status = filter_.wait();
  if (!device_failed_.load()) {
    papplDeviceFlush(device_);
    // The device took the whole job: whatever lost it before is over.
    papplPrinterSetReasons(papplJobGetPrinter(job_), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  }

  if (device_failed_.load()) {
    reportDeviceLost(job_, device_errno_.load());
    return false;
  }
  if (cancelRequested(job_)) return true;
  if (status == 0) return true;
  papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "rastertovk208 failed: %s.", describeStatus(status).c_str());
  papplJobSetMessage(job_, "The printer driver rastertovk208 failed (%s).", describeStatus(status).c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == kStatusFailure) {
    papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == kStatusCancelled)) {
    papplJobSetReasons(job_, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
  }
  return false;
}

PrintStream* JobStreams::forPage(int page) {
  const FilterRequest request = filterRequest(requestForPage(request_, overrides_, page));
  if (stream_ && request.options == options_) return stream_.get();
  if (stream_ && !finish()) return nullptr;
  stream_ = PrintStream::start(job_, device_, *config_, request);
  if (!stream_ || !stream_->raster()) {
    stream_.reset();
    return nullptr;
  }
  options_ = request.options;
  return stream_.get();
}

bool JobStreams::finish() {
  if (!stream_) return true;
  const bool printed = stream_->finish();
  stream_.reset();
  return printed;
}

const AppConfig& configOf(pappl_job_t* job) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
  return *static_cast<const AppConfig*>(data.extension);
}

void abortJob(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

PagePlan jobPlan(pappl_job_t* job) {
  return planFromAttributes(papplJobGetAttribute(job, "page-ranges"), papplJobGetAttribute(job, "copies"),
                            papplJobGetAttribute(job, "multiple-document-handling"),
                            papplJobGetAttribute(job, "overrides"));
}

namespace {
std::mutex gWatchMutex;
std::condition_variable gWatchChanged;
}  // namespace

void CancelWatch::jobChanged() {
  { std::lock_guard lock{gWatchMutex}; }
  gWatchChanged.notify_all();
}

bool CancelWatch::wait(pappl_job_t* job) {
  std::unique_lock lock{gWatchMutex};
  gWatchChanged.wait(lock, [&] { return stopped_ || cancelRequested(job); });
  return !stopped_;
}

void CancelWatch::stop() {
  {
    std::lock_guard lock{gWatchMutex};
    stopped_ = true;
  }
  gWatchChanged.notify_all();
}

void reportDeviceLost(pappl_job_t* job, int error) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Lost the printer connection: %s.", std::strerror(error));
  papplJobSetMessage(job, "The printer connection was lost (%s); the job did not print completely.",
                     std::strerror(error));
  papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM | PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
  papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
  // Stopped, so the next jobs wait for an administrator (Resume-Printer or
  // the web page) instead of going to a printer that is not there.
  papplPrinterPause(printer);
}

}  // namespace vk208::app
