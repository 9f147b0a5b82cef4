#include "app/job_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vk208::app {
namespace {

// The paper kind of a media-type; anything else is stationery.
PaperSizeType kindFor(std::string_view media_type) {
  for (const PaperKindName& kind : kPaperKinds) {
    if (kind.ippMediaType == media_type) return kind.kind;
  }
  return kPaperCut;
}

std::string pageSizeFor(const JobRequest& job, bool* continuous_fallback) {
  *continuous_fallback = false;
  const PaperSizeType kind = kindFor(job.media_type);
  if (const PaperSize* size = paperSizeFor(job.media_size, kind)) return std::string(size->ppdName);
  if (const PaperSize* sheet = paperSizeFor(job.media_size, kPaperCut)) {
    // The PPD has continuous paper in Letter only: other widths print as
    // that cut size with the kind set explicitly.
    *continuous_fallback = kind == kPaperInfinite;
    return std::string(sheet->ppdName);
  }
  // Any other size is a custom one; PPD custom sizes are in points.
  char name[64];
  std::snprintf(name, sizeof name, "%.*s%gx%g", static_cast<int>(kCustomPrefix.size()), kCustomPrefix.data(),
                std::round(job.media_width * 72.0 / 25.4) / 100.0, std::round(job.media_length * 72.0 / 25.4) / 100.0);
  return name;
}

// draft and high ask for a method; normal prints the printer's halftone.
std::string_view halftoneFor(int print_quality, std::string_view halftone) {
  switch (print_quality) {
    case 3: return ppdChoice(kHalftoneOption, kHalftoneBinary);
    case 5: return ppdChoice(kHalftoneOption, kHalftoneErrorDiffusion);
    default:
      if (const OptionChoice* choice = choiceByIpp(kHalftoneOption, halftone)) return choice->ppd;
      return ppdChoice(kHalftoneOption, kHalftoneErrorDiffusion);
  }
}

// " ZpOption=choice"
void add(std::string& options, const JobOption& option, std::string_view choice) {
  options += ' ';
  options += option.ppd;
  options += '=';
  options += choice;
}

// The job's (or the printer's default) value of the option's vendor
// attribute as its PPD choice; the choice of `otherwise` for any value the
// option does not have.
void addVendor(std::string& options, const JobRequest& job, const JobOption& option, int otherwise) {
  const OptionChoice* choice = choiceByIpp(option, vendorValue(job, option.ipp));
  add(options, option, choice != nullptr ? choice->ppd : ppdChoice(option, otherwise));
}

}  // namespace

std::string_view vendorValue(const JobRequest& job, std::string_view name) {
  for (const auto* list : {&job.vendor, &job.vendor_defaults}) {
    for (const auto& [key, value] : *list) {
      if (key == name) return value;
    }
  }
  return {};
}

int densityFor(int darkness_configured, int print_darkness) {
  const long density = std::lround((darkness_configured + print_darkness) / 10.0);
  return static_cast<int>(std::clamp(density, 0L, 10L));
}

FilterRequest filterRequest(const JobRequest& job) {
  FilterRequest out;
  bool continuous_fallback = false;
  out.page_size = pageSizeFor(job, &continuous_fallback);

  std::string& o = out.options;
  o = "media=" + out.page_size;
  if (continuous_fallback) add(o, kPaperSizeTypeOption, ppdChoice(kPaperSizeTypeOption, kPaperInfinite));
  add(o, kHalftoneOption, halftoneFor(job.print_quality, vendorValue(job, kHalftone)));
  add(o, kDensityOption, ppdChoice(kDensityOption, densityFor(job.darkness_configured, job.print_darkness)));
  addVendor(o, job, kTwoPlyOption, 0);
  // auto, or any other value, leaves the mode to the filter, which follows
  // the paper kind.
  if (const OptionChoice* mode = choiceByIpp(kFormFeedOption, vendorValue(job, kFormFeedMode))) {
    add(o, kFormFeedOption, mode->ppd);
  }
  addVendor(o, job, kPaperFeedOption, 0);
  addVendor(o, job, kPerforationOption, 0);
  addVendor(o, job, kNegativeOption, 0);
  addVendor(o, job, kMirrorOption, 0);
  return out;
}

}  // namespace vk208::app
