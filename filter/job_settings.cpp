/*
 * Turns the option text and PPD of one job into a settings record, and gives the rest of the
 * filter guarded access to it. InitContextData opens the PPD and parses the options before
 * readSettings fills the fields, since each lookup there draws on one or both. Later settings
 * build on earlier ones: the media name decides the paper kind, which in turn decides the form
 * feed mode. A flag beside a setting tells whether it is known, and the getters for optional
 * settings answer false while it is clear.
 */
#include "filter/job_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string_view>

#include "base/alloc.h"
#include "filter/lifecycle.h"

namespace vk208 {

// Constructor and destructor are defined here because JobInfomation is only forward-declared in
// the header, and destroying the unique_ptr to it needs the complete type.
JobCxt::JobCxt() = default;
JobCxt::~JobCxt() = default;

namespace {

// The job option, or else the PPD option's default choice; null when neither.
const char* optionOrDefault(const JobCxt& cxt, const JobOption& setting) {
  if (const char* value = cupsGetOption(setting.ppd.data(), cxt.options.count, cxt.options.options)) return value;
  if (!cxt.ppd) return nullptr;
  const ppd_option_t* option = ppdFindOption(cxt.ppd.get(), setting.ppd.data());
  // defchoice is an array inside the option, so a missing default shows as an empty text, not as
  // null.
  if (option == nullptr || option->defchoice[0] == '\0') return nullptr;
  return option->defchoice;
}

const char* jobOption(const JobCxt& cxt, const char* keyword) {
  return cupsGetOption(keyword, cxt.options.count, cxt.options.options);
}

const char* jobOption(const JobCxt& cxt, const JobOption& option) { return jobOption(cxt, option.ppd.data()); }

// Raises the flag as soon as a value is found; an unknown choice leaves the
// setting at its zero default.
template <typename T>
void applyChoice(const char* value, const JobOption& option, bool* isSet, T* setting) {
  // Without a value the flag stays clear, so the getter answers false and its caller keeps its own
  // default.
  if (value == nullptr) return;
  *isSet = true;
  if (const OptionChoice* choice = choiceByPpd(option, value)) *setting = static_cast<T>(choice->value);
}

bool startsWith(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

bool contains(const char* text, std::string_view word) {
  return text != nullptr && std::string_view(text).find(word) != std::string_view::npos;
}

// The first sheet whose name the media name contains; Letter for any other.
const char* pageSizeNameFor(const char* media) {
  // Table order matters: when a media name contains the match text of several sheets, the earliest
  // entry wins. Null media matches none.
  for (const Sheet& sheet : kSheets) {
    if (contains(media, sheet.mediaMatch)) return sheet.name.data();
  }
  return kDefaultSheet.data();
}

int paperSizeTypeFor(const char* media) {
  if (media != nullptr && std::string_view(media) == kContinuousPaper) return kPaperInfinite;
  if (startsWith(media, kCustomPrefix)) return kPaperCustom;
  for (const PaperKindName& kind : kPaperKinds) {
    // Every text starts with an empty prefix, so a kind without one must be skipped or it would
    // claim all remaining media.
    if (!kind.ppdPrefix.empty() && startsWith(media, kind.ppdPrefix)) return kind.kind;
  }
  return kPaperCut;
}

int formFeedFor(int paperSizeType) {
  switch (paperSizeType) {
    case kPaperInfinite: return kFormFeedNo;
    case kPaperPerforated: return kFormFeedEnd;
    case kPaperRetract: return kFormFeedRet;
    default: return kFormFeedFixed;  // Cut, Roll, Custom
  }
}

// A PPD default is read as a decimal number and kept within the range the
// density command can carry.
int densityFromDefault(const char* text) {
  errno = 0;
  char* end = nullptr;
  // strtol stops at the first non-digit and saturates on overflow, so the range checks run on the
  // long before it is narrowed: "7x" gives 7, "-3" gives 0, "12" gives 10.
  const long value = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (value < 0) return 0;
  if (value > 10) return 10;
  return static_cast<int>(value);
}

void readSettings(JobCxt& cxt) {
  // The page size reaches the filter as "media" from most clients; a print
  // dialog that only sets PageSize, or a job with neither, falls back to it
  // and then to the PPD's default page size.
  const char* media = jobOption(cxt, "media");
  if (media == nullptr) media = jobOption(cxt, "PageSize");
  if (media == nullptr && cxt.ppd) {
    if (const ppd_option_t* pageSize = ppdFindOption(cxt.ppd.get(), "PageSize");
        pageSize != nullptr && pageSize->defchoice[0] != '\0') {
      media = pageSize->defchoice;
    }
  }
  // The pointer may lead into the option list or into the PPD's default choice; the record owns
  // both, so it stays valid as long as they do.
  cxt.mediaName = media;
  cxt.pageSizeName = pageSizeNameFor(media);

  cxt.isSetPaperSizeType = true;
  if (const char* type = jobOption(cxt, kPaperSizeTypeOption)) {
    // Set before the lookup, so an unknown choice ends as cut sheet and the media name is not
    // consulted.
    cxt.paperSizeType = kPaperCut;
    applyChoice(type, kPaperSizeTypeOption, &cxt.isSetPaperSizeType, &cxt.paperSizeType);
  } else {
    cxt.paperSizeType = paperSizeTypeFor(media);
  }

  if (const char* density = jobOption(cxt, kDensityOption)) {
    // An unknown density choice keeps 6.
    cxt.density = 6;
    applyChoice(density, kDensityOption, &cxt.isSetDensity, &cxt.density);
  } else if (cxt.ppd) {
    // The PPD default goes through the number parser, not the choice table. Once the PPD has the
    // option, the flag is raised even if its default holds no number, which gives density 0.
    if (const ppd_option_t* option = ppdFindOption(cxt.ppd.get(), kDensityOption.ppd.data()); option != nullptr) {
      cxt.isSetDensity = true;
      cxt.density = densityFromDefault(option->defchoice);
    }
  }

  applyChoice(optionOrDefault(cxt, kTwoPlyOption), kTwoPlyOption, &cxt.isSetTwoPly, &cxt.twoPly);

  if (const char* mode = jobOption(cxt, kFormFeedOption)) {
    applyChoice(mode, kFormFeedOption, &cxt.isSetFormFeed, &cxt.formFeed);
  } else {
    // The PPD's form feed default is not consulted here. The mode follows from the paper kind, so
    // paperSizeType must be settled first: continuous paper gives kFormFeedNo, the one mode in
    // which endJob looks at the paper feed setting.
    cxt.isSetFormFeed = true;
    cxt.formFeed = formFeedFor(cxt.paperSizeType);
  }

  applyChoice(optionOrDefault(cxt, kPaperFeedOption), kPaperFeedOption, &cxt.isSetPaperFeed, &cxt.paperFeed);
  applyChoice(optionOrDefault(cxt, kPerforationOption), kPerforationOption, &cxt.isSetPerforated, &cxt.perforated);
  applyChoice(optionOrDefault(cxt, kHalftoneOption), kHalftoneOption, &cxt.isSetHalftone, &cxt.halftone);
  applyChoice(optionOrDefault(cxt, kNegativeOption), kNegativeOption, &cxt.isSetReversal, &cxt.reversal);
  applyChoice(optionOrDefault(cxt, kMirrorOption), kMirrorOption, &cxt.isSetMirror, &cxt.mirror);
}

}  // namespace

StatusCode InitContextData(int /*argc*/, char** argv, int rasterFd, JobCxtHolder* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  // The old record goes first, so a failed allocation leaves the holder empty, not holding stale
  // settings.
  jobCxt->reset();
  JobCxtHolder cxt = tryMakeUnique<JobCxt>();
  if (!cxt) return kStatusFailure;
  // Borrowed, so argv must outlive the record. argv[5] is read below without a check of argc;
  // runFilter has already refused any count but 6 or 7.
  cxt->jobId = argv[1];
  cxt->rasterFd = rasterFd;
  if (const char* path = std::getenv("PPD"); path != nullptr) cxt->ppd.reset(ppdOpenFile(path));
  // An options text that parses to nothing still gets the PPD defaults and
  // the derived paper kind, so an unrelated option cannot change the print.
  cxt->options.count = cupsParseOptions(argv[5], 0, &cxt->options.options);
  readSettings(*cxt);
  *jobCxt = std::move(cxt);
  return kStatusOk;
}

StatusCode TermContextData(JobCxtHolder* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  // Resetting an empty holder does nothing, so this may follow a failed InitContextData or be
  // called twice.
  jobCxt->reset();
  return kStatusOk;
}

bool jobCxtSetJobInfomation(JobCxt* jobCxt, std::unique_ptr<JobInfomation> info) {
  if (jobCxt == nullptr) return false;
  // Destroys the previous job state; endJob passes null to close the raster stream this way.
  jobCxt->jobInfomation = std::move(info);
  return true;
}

bool jobCxtGetJobInfomation(const JobCxt* jobCxt, JobInfomation** info) {
  if (jobCxt == nullptr || info == nullptr) return false;
  *info = jobCxt->jobInfomation.get();
  // True means only that the record exists: the pointer is null before startJob has succeeded and
  // after endJob, so callers test it too.
  return true;
}

bool jobCxtGetRasterFd(const JobCxt* jobCxt, int* fd) {
  if (jobCxt == nullptr || fd == nullptr) return false;
  *fd = jobCxt->rasterFd;
  return true;
}

namespace {

// Takes the flag and field as member pointers, so one body serves every flagged setting. A clear
// flag leaves *out untouched: endJob presets kFormFeedNo and keeps it when the mode is unknown.
template <typename T>
bool getIfSet(const JobCxt* jobCxt, bool JobCxt::*isSet, T JobCxt::*field, T* out) {
  if (jobCxt == nullptr || out == nullptr || !(jobCxt->*isSet)) return false;
  *out = jobCxt->*field;
  return true;
}

}  // namespace

bool jobCxtGetHalftone(const JobCxt* c, int* kind) { return getIfSet(c, &JobCxt::isSetHalftone, &JobCxt::halftone, kind); }
bool jobCxtGetFormFeed(const JobCxt* c, int* mode) { return getIfSet(c, &JobCxt::isSetFormFeed, &JobCxt::formFeed, mode); }
bool jobCxtGetPaperFeed(const JobCxt* c, int* feed) { return getIfSet(c, &JobCxt::isSetPaperFeed, &JobCxt::paperFeed, feed); }
bool jobCxtGetReversal(const JobCxt* c, uint8_t* on) { return getIfSet(c, &JobCxt::isSetReversal, &JobCxt::reversal, on); }
bool jobCxtGetMirror(const JobCxt* c, uint8_t* on) { return getIfSet(c, &JobCxt::isSetMirror, &JobCxt::mirror, on); }

bool jobCxtGetIsRasterEnd(const JobCxt* jobCxt, uint8_t* flag) {
  if (jobCxt == nullptr) return false;
  // With no job state attached, getIsRasterEnd receives null and answers false without writing the
  // flag.
  return getIsRasterEnd(jobCxt->jobInfomation.get(), flag);
}

bool jobCxtGetCurrentPageJobDatFd(const JobCxt* jobCxt, int* fd) {
  if (jobCxt == nullptr) return false;
  return getCurrentPageJobDatFd(jobCxt->jobInfomation.get(), fd);
}

}  // namespace vk208
