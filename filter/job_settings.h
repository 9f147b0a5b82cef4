// The job settings record: everything the filter needs to know about the job
// before its first page, built once from the job options (argv[5]) and, where
// an option is missing, from the default choice of the PPD option with the
// same keyword.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdint>
#include <memory>

#include "base/cups_handles.h"
#include "base/job_vocabulary.h"
#include "base/paper.h"
#include "base/status.h"

namespace vk208 {

struct RasterTail;

// The parsed job options. mediaName points into it, so it lives as long as
// the record.
struct OptionList {
  int count = 0;
  cups_option_t* options = nullptr;
  OptionList() = default;
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;
  ~OptionList() { cupsFreeOptions(count, options); }
};

struct JobInfomation;

struct JobCxt {
  const char* jobId = nullptr;  // borrowed: argv[1]
  int rasterFd = -1;
  // What follows the raster capture when its copy fell short (debug modes);
  // borrowed from the driver, null otherwise.
  RasterTail* rasterTail = nullptr;
  PpdHandle ppd;
  bool isSetDensity = false;
  int density = 0;
  bool isSetTwoPly = false;
  uint8_t twoPly = 0;
  bool isSetFormFeed = false;
  int formFeed = 0;
  bool isSetPaperFeed = false;
  int paperFeed = 0;
  bool isSetPerforated = false;
  uint8_t perforated = 0;
  const char* mediaName = nullptr;  // borrowed from options
  bool isSetHalftone = false;
  int halftone = 0;
  bool isSetReversal = false;
  uint8_t reversal = 0;
  bool isSetMirror = false;
  uint8_t mirror = 0;
  bool isSetPaperSizeType = false;
  int paperSizeType = 0;
  const char* pageSizeName = nullptr;  // a constant text
  std::unique_ptr<JobInfomation> jobInfomation;
  OptionList options;

  JobCxt();
  ~JobCxt();
  JobCxt(const JobCxt&) = delete;
  JobCxt& operator=(const JobCxt&) = delete;
};

using JobCxtHolder = std::unique_ptr<JobCxt>;

// Builds the record from argv[1] (job id), argv[5] (options) and the PPD named
// by $PPD. 32 without an out-parameter, 16 when the record cannot be
// allocated, 0 otherwise.
StatusCode InitContextData(int argc, char** argv, int rasterFd, JobCxtHolder* jobCxt);
// Releases the record (and with it the PPD and options). 32 without a holder.
StatusCode TermContextData(JobCxtHolder* jobCxt);

// Accessors answer true and write *out only when the setting is known, so
// callers set *out to their default first.
bool jobCxtSetJobInfomation(JobCxt* jobCxt, std::unique_ptr<JobInfomation> info);
bool jobCxtGetJobInfomation(const JobCxt* jobCxt, JobInfomation** info);
bool jobCxtGetRasterFd(const JobCxt* jobCxt, int* fd);
bool jobCxtGetHalftone(const JobCxt* jobCxt, int* kind);
bool jobCxtGetFormFeed(const JobCxt* jobCxt, int* mode);
bool jobCxtGetPaperFeed(const JobCxt* jobCxt, int* feed);
bool jobCxtGetReversal(const JobCxt* jobCxt, uint8_t* on);
bool jobCxtGetMirror(const JobCxt* jobCxt, uint8_t* on);
bool jobCxtGetIsRasterEnd(const JobCxt* jobCxt, uint8_t* flag);
bool jobCxtGetCurrentPageJobDatFd(const JobCxt* jobCxt, int* fd);

}  // namespace vk208
