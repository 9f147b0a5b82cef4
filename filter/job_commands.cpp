#include "filter/job_commands.h"

#include <unistd.h>

#include "debug/print_capture.h"

namespace vk208 {

void useJobOutput() { setStandardOutputWriter(writeJobData); }

JobSetup jobSetupOf(const JobCxt& jobCxt) {
  return JobSetup{jobCxt.twoPly, jobCxt.density, jobCxt.formFeed, jobCxt.perforated, jobCxt.paperSizeType,
                  jobCxt.pageSizeName};
}

StatusCode cmdJobStart(JobCxt* jobCxt, cups_page_header2_t header) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  const int out = STDOUT_FILENO;
  const int* const list[] = {&out, nullptr};
  sendJobSetup(list, jobSetupOf(*jobCxt), header);
  return commandStatus();
}

StatusCode cmdPagefeed(JobCxt* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  const int out = STDOUT_FILENO;
  const int* const list[] = {&out, nullptr};
  cmdPagefeedSend(list);
  return commandStatus();
}

StatusCode cmdLinefeed(JobCxt* jobCxt, uint8_t lines) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  const int out = STDOUT_FILENO;
  const int* const list[] = {&out, nullptr};
  cmdLinefeedSend(list, lines);
  return commandStatus();
}

StatusCode cmdMargin(JobCxt* jobCxt, int dots) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  const int out = STDOUT_FILENO;
  int pageData = -1;
  jobCxtGetCurrentPageJobDatFd(jobCxt, &pageData);
  const int* const list[] = {&out, &pageData, nullptr};
  cmdLeftMarginSend(list, dots);
  return commandStatus();
}

StatusCode cmdRaster(JobCxt* jobCxt, const uint8_t* data, int length) {
  if (jobCxt == nullptr || length <= 0 || data == nullptr) return kStatusMissingArgument;
  const int out = STDOUT_FILENO;
  int pageData = -1;
  jobCxtGetCurrentPageJobDatFd(jobCxt, &pageData);
  const int* const list[] = {&out, &pageData, nullptr};
  if (const StatusCode status = cmdRasterDCLSend(list, data, static_cast<uint32_t>(length)); status != kStatusOk) {
    return status;
  }
  return commandStatus();
}

}  // namespace vk208
