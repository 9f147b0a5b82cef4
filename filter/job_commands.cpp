/*
 * Each command rejects a missing context, resolves the current page's destinations afresh, passes
 * the matching list to a sender and then asks commandStatus how standard output fared. The
 * temporary PageDestinations lives until the send expression ends, so its lists stay valid
 * throughout the call. Nothing is cached here, so a changed page data descriptor takes effect with
 * the next command.
 */
#include "filter/job_commands.h"

#include <unistd.h>

#include "debug/print_capture.h"

namespace vk208 {

void useJobOutput() { setStandardOutputWriter(writeJobData); }

JobSetup jobSetupOf(const JobCxt& jobCxt) {
  return JobSetup{jobCxt.twoPly, jobCxt.density, jobCxt.formFeed, jobCxt.perforated, jobCxt.paperSizeType,
                  jobCxt.pageSizeName};
}

PageDestinations::PageDestinations(const JobCxt* jobCxt)
    : out(STDOUT_FILENO), standardOutput{&out, nullptr}, withPageData{&out, &pageData, nullptr} {
  // withPageData holds the address of pageData, so a descriptor written here is seen through the
  // list; without job information the field keeps -1.
  jobCxtGetCurrentPageJobDatFd(jobCxt, &pageData);
}

StatusCode cmdJobStart(JobCxt* jobCxt, cups_page_header2_t header) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  sendJobSetup(PageDestinations(jobCxt).standardOutput, jobSetupOf(*jobCxt), header);
  return commandStatus();
}

StatusCode cmdPagefeed(JobCxt* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  cmdPagefeedSend(PageDestinations(jobCxt).standardOutput);
  return commandStatus();
}

StatusCode cmdLinefeed(JobCxt* jobCxt, uint8_t lines) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  cmdLinefeedSend(PageDestinations(jobCxt).standardOutput, lines);
  return commandStatus();
}

StatusCode cmdMargin(JobCxt* jobCxt, int dots) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  cmdLeftMarginSend(PageDestinations(jobCxt).withPageData, dots);
  return commandStatus();
}

StatusCode cmdRaster(JobCxt* jobCxt, const uint8_t* data, int length) {
  if (jobCxt == nullptr || length <= 0 || data == nullptr) return kStatusMissingArgument;
  const StatusCode status =
      cmdRasterDCLSend(PageDestinations(jobCxt).withPageData, data, static_cast<uint32_t>(length));
  // A failure of the send itself takes precedence over the state of standard output.
  return status != kStatusOk ? status : commandStatus();
}

}  // namespace vk208
