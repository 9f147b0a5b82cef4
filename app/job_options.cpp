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

bool isTrue(std::string_view value) { return value == "true"; }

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
const char* halftoneFor(int print_quality, std::string_view halftone) {
  switch (print_quality) {
    case 3: return "ZpBinary";
    case 5: return "ZpErrorDiffusion";
    default:
      if (halftone == "threshold") return "ZpBinary";
      if (halftone == "dither") return "ZpDither";
      return "ZpErrorDiffusion";
  }
}

const char* formFeedFor(std::string_view mode) {
  if (mode == "none") return "No";
  if (mode == "fixed") return "Fixed";
  if (mode == "end") return "End";
  if (mode == "retract") return "Ret";
  return nullptr;  // auto: the filter follows the paper kind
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
  if (continuous_fallback) o += " ZpPaperSizeType=ZpInfiniteSize";
  o += " ZpHalftonePattern=";
  o += halftoneFor(job.print_quality, vendorValue(job, kHalftone));
  o += " ZpDensity=" + std::to_string(densityFor(job.darkness_configured, job.print_darkness));
  o += isTrue(vendorValue(job, kTwoPly)) ? " ZpMedia=Enable" : " ZpMedia=Disable";
  if (const char* mode = formFeedFor(vendorValue(job, kFormFeedMode))) {
    o += " ZpFormFeedMode=";
    o += mode;
  }
  const std::string_view feed = vendorValue(job, kPaperFeed);
  if (feed.size() == 1 && feed[0] >= '1' && feed[0] <= '4') {
    o += " ZpPaperFeed=";
    o += feed;
  } else {
    o += " ZpPaperFeed=None";
  }
  o += isTrue(vendorValue(job, kPerforation)) ? " ZpPerforated=ON" : " ZpPerforated=OFF";
  o += isTrue(vendorValue(job, kNegative)) ? " ZpReversal=ON" : " ZpReversal=OFF";
  o += isTrue(vendorValue(job, kMirror)) ? " ZpMirror=ON" : " ZpMirror=OFF";
  return out;
}

}  // namespace vk208::app
