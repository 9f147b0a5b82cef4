#include "app/driver.h"

#include "app/document_password.h"
#include "app/job_options.h"
#include "app/image_placement.h"
#include "app/job_tries.h"
#include "app/jpeg_check.h"
#include "app/pappl_private.h"
#include "app/png_image.h"
#include "app/ppd_geometry.h"
#include "app/print_stream.h"
#include "app/raster_spool.h"
#include "app/test_page.h"
#include "base/fd.h"
#include "base/io.h"
#include "base/job_vocabulary.h"
#include "app/resources/resources.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vk208::app {
namespace {

// One job's state, from rstartjob to rendjob.
struct JobRecord {
  ImageableArea area;
  std::unique_ptr<JobStreams> streams;
  PrintStream* stream = nullptr;  // the run the open page goes into
  unsigned lines_written = 0;   // lines of the imageable area given to the filter
  unsigned lines_received = 0;  // lines of the page PAPPL handed over
  unsigned source_height = 0;
  bool invert = false;              // the page arrives as gray (0 = black)
  unsigned source_width = 0;
  bool page_open = false;
  bool page_cut = false;            // the document ended inside a page
};

JobRecord* recordOf(pappl_job_t* job) { return static_cast<JobRecord*>(papplJobGetData(job)); }

// Crops (and inverts) a line of the page straight into the filter's input
// buffer: one pass, no copy of its own.
bool writeLine(JobRecord& r, const unsigned char* source) {
  const unsigned width = r.area.width;
  unsigned char* to = r.stream->reserve(width);
  if (!to) return false;
  unsigned count = 0;
  if (source) {
    const unsigned from = std::min(r.area.x0, r.source_width);
    count = std::min(width, r.source_width - from);
    const unsigned char* in = source + from;
    if (r.invert) {
      // 255 - v is ~v on a byte; eight at a time (the compiler keeps this
      // to plain word loads and stores).
      unsigned x = 0;
      for (; x + 8 <= count; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + x, sizeof word);
        word = ~word;
        std::memcpy(to + x, &word, sizeof word);
      }
      for (; x < count; ++x) to[x] = static_cast<unsigned char>(255 - in[x]);
    } else {
      std::memcpy(to, in, count);
    }
  }
  std::memset(to + count, 0, width - count);
  ++r.lines_written;
  return true;
}

void checkCancel(pappl_job_t* job, JobRecord& r) {
  if (cancelRequested(job) && r.stream) r.stream->cancel();
}

bool rstartjob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  const AppConfig& config = configOf(job);
  const FilterRequest request = filterRequest(jobRequest(job, *options));
  const auto area = imageableArea(config.ppd, request.page_size);
  if (!area) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No imageable area for page size '%s' in %s.", request.page_size.c_str(),
                config.ppd.c_str());
    papplJobSetMessage(job, "The page size %s is not one this printer prints.", request.page_size.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  auto record = std::make_unique<JobRecord>();
  record->area = *area;
  record->streams = std::make_unique<JobStreams>(job, device, config, jobRequest(job, *options), jobPlan(job).overrides);
  papplJobSetData(job, record.release());
  return true;
}

// `page` is the page of the document (an image's copies are all page 1).
bool rstartpage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
  JobRecord* r = recordOf(job);
  if (!r) return false;
  r->stream = r->streams->forPage(static_cast<int>(page));
  if (!r->stream) return false;
  const auto& in = options->header;
  if (in.cupsBitsPerPixel != 8 || in.cupsBytesPerLine < in.cupsWidth) {
    papplJobSetMessage(job, "Unsupported raster: %u bits per pixel.", in.cupsBitsPerPixel);
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  // The filter's input is device black (0 = no dot); IPP clients' sgray and
  // PAPPL's forced black_8 arrive as either.
  r->invert = in.cupsColorSpace != CUPS_CSPACE_K;
  r->source_width = in.cupsWidth;
  r->source_height = in.cupsHeight;
  r->lines_written = 0;
  r->lines_received = 0;

  cups_page_header2_t h =
      filterPageHeader(r->area.width, r->area.height, r->area.sheet_width_pt, r->area.sheet_length_pt);
  if (!cupsRasterWriteHeader2(r->stream->raster(), &h)) return false;
  r->page_open = true;
  checkCancel(job, *r);
  return true;
}

bool rwriteline(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y, const unsigned char* line) {
  JobRecord* r = recordOf(job);
  if (!r || !r->page_open || !r->stream) return false;
  if (cancelRequested(job)) {
    r->stream->cancel();
    return true;
  }
  ++r->lines_received;
  if (y < r->area.y0 || y >= r->area.y0 + r->area.height) return true;
  return writeLine(*r, line);
}

bool rendpage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
  JobRecord* r = recordOf(job);
  if (!r || !r->stream) return false;
  checkCancel(job, *r);
  const bool open = r->page_open;
  r->page_open = false;
  if (open && !cancelRequested(job) && r->lines_received < r->source_height) {
    // PAPPL ends a page whose data stopped short as if it were whole. The
    // filter gets the raster cut where the document was, as the CUPS chain
    // would give it, and the job ends aborted, not printed.
    r->page_cut = true;
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u ended after %u of its %u lines.", page, r->lines_received,
                r->source_height);
    r->stream->endInput();
    return false;
  }
  if (open && !cancelRequested(job)) {
    // A page smaller than the imageable area ends in white.
    while (r->lines_written < r->area.height) {
      if (!writeLine(*r, nullptr)) break;
    }
  }
  // Each page reaches the filter whole, so it prints while the next arrives.
  r->stream->flush();
  // A filter that stopped taking input or a lost device ends the job here;
  // rendjob reports it (and stops the printer for a lost device).
  return !r->stream->deviceFailed() && !r->stream->inputFailed();
}

bool rendjob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  std::unique_ptr<JobRecord> r{recordOf(job)};
  papplJobSetData(job, nullptr);
  if (!r) return false;
  checkCancel(job, *r);
  const bool device_failed = r->stream && r->stream->deviceFailed();
  const bool printed = r->streams->finish();
  if (r->page_cut && !device_failed) {
    papplJobSetMessage(job, "The document ended in the middle of a page.");
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  return printed;
}

}  // namespace

namespace {

constexpr unsigned kMaxJpegScans = 32;
// libjpeg keeps all of a progressive image's coefficients (512 MB for a
// 16384x16384 gray one, besides PAPPL's 256 MB of pixels); main() caps
// libjpeg's memory a little above this (JPEGMEM).
constexpr std::uint64_t kMaxJpegCoefficientBytes = std::uint64_t{256} << 20;

// Whether papplJobFilterImage may be given the image; if not, the job is
// aborted with a reason.
bool imagePrintable(pappl_job_t* job, const pappl_pr_options_t& options, const char* kind, int width, int height,
                    int ppi) {
  const std::string problem = imageProblem(options, width, height, ppi);
  if (problem.empty()) return true;
  abortJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
           std::string{"The "} + kind + " image is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels: " + problem + ".");
  return false;
}

ImageLimits imageLimits(pappl_job_t* job) {
  // PAPPL's limits, as it advertises them (jpeg-x-dimension-supported...)
  // and as its state file may have changed them.
  int max_width = 0;
  int max_height = 0;
  ImageLimits limits;
  limits.max_bytes =
      papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), &max_width, &max_height);
  limits.max_width = static_cast<std::uint32_t>(std::max(max_width, 0));
  limits.max_height = static_cast<std::uint32_t>(std::max(max_height, 0));
  return limits;
}

// An image is page 1: page-ranges that leave it out print nothing.
bool nothingToPrint(pappl_job_t* job) {
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The page-ranges leave out the image, the document's one page.");
  papplJobSetImpressions(job, 0);
  return true;
}

}  // namespace

bool pngFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  if (!jobPlan(job).selected(1)) return nothingToPrint(job);
  const ImageLimits limits = imageLimits(job);
  const PngRead read = readPngGray(papplJobGetFilename(job), limits, [job] { return cancelRequested(job); });
  if (read.outcome == PngOutcome::kStopped) return false;  // PAPPL ends it canceled
  if (read.outcome != PngOutcome::kRead) {
    const bool unprintable = read.outcome == PngOutcome::kTooLarge || read.outcome == PngOutcome::kNotSquare;
    abortJob(job, unprintable ? PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR : PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
             "The PNG image cannot be printed: " + pngProblem(read, limits) + ".");
    return false;
  }
  const int width = static_cast<int>(read.image.width);
  const int height = static_cast<int>(read.image.height);
  PrintOptions options{papplJobCreatePrintOptions(job, 1, false)};
  if (!options || !imagePrintable(job, *options, "PNG", width, height, read.image.ppi)) return false;
  // Nearest-neighbour scaling, as PAPPL's own filter did: PNGs are mostly
  // line art and text.
  return papplJobFilterImage(job, device, options.get(), read.image.pixels.data(), width, height, 1, read.image.ppi,
                             false);
}

bool jpegFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  if (!jobPlan(job).selected(1)) return nothingToPrint(job);
  const JpegInfo info = jpegFileInfo(papplJobGetFilename(job));
  if (!info.complete) {
    abortJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The JPEG image is incomplete or damaged.");
    return false;
  }
  // libjpeg decodes every scan of a progressive image over the whole
  // image, and takes a scan that repeats an earlier one with a warning: a
  // 2 MB file of 1000 scans of a 16384x16384 image keeps PAPPL's decoder
  // (which no Cancel-Job stops) busy for 85 s. libjpeg's own progression
  // has 10 scans (6 for gray).
  if (info.scans > kMaxJpegScans) {
    abortJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
             "The JPEG image has " + std::to_string(info.scans) + " scans; this printer takes at most " +
                 std::to_string(kMaxJpegScans) + ".");
    return false;
  }
  if (info.progressive && info.coefficient_bytes > kMaxJpegCoefficientBytes) {
    abortJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
             "The JPEG image is progressive and " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                 " pixels: decoding it takes " + std::to_string(info.coefficient_bytes >> 20) + " MB, more than the " +
                 std::to_string(kMaxJpegCoefficientBytes >> 20) + " MB this printer allows.");
    return false;
  }
  const ImageLimits limits = imageLimits(job);
  // PAPPL's decoder gives gray for this printer (print-color-mode is
  // monochrome or auto): one byte a pixel.
  if (info.width == 0 || info.height == 0 || info.width > limits.max_width || info.height > limits.max_height ||
      std::size_t{info.width} * info.height > limits.max_bytes) {
    abortJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
             "The JPEG image is " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                 " pixels; this printer takes from 1x1 to " + std::to_string(limits.max_width) + "x" +
                 std::to_string(limits.max_height) + ".");
    return false;
  }
  // PAPPL's own reading of the JFIF resolution; it refuses one that is
  // not square by itself.
  int ppi = 0;
  if (info.density_unit == 1 && info.x_density == info.y_density) ppi = static_cast<int>(info.x_density);
  if (info.density_unit == 2 && info.x_density == info.y_density) ppi = static_cast<int>(info.x_density * 254 / 100);
  // PAPPL's filter makes its options the same way.
  PrintOptions options{papplJobCreatePrintOptions(job, 1, info.components > 1)};
  if (!options ||
      !imagePrintable(job, *options, "JPEG", static_cast<int>(info.width), static_cast<int>(info.height), ppi)) {
    return false;
  }
  options.reset();
  return _papplJobFilterJPEG(job, device, nullptr);
}

namespace {

// A job in the printer's own language goes to the device as it is.
bool printfile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  const JobTry attempt{job};
  if (!attempt.allowed()) return false;
  const int fd = open(papplJobGetFilename(job), O_RDONLY);
  if (fd < 0) return false;
  Fd file{fd};
  std::array<char, 65536> buffer;
  ssize_t n;
  while ((n = read(file.get(), buffer.data(), buffer.size())) > 0) {
    if (papplDeviceWrite(device, buffer.data(), static_cast<size_t>(n)) < 0) {
      reportDeviceLost(job, errno);
      return false;
    }
  }
  papplDeviceFlush(device);
  papplJobSetImpressionsCompleted(job, 1);
  return n == 0;
}

// The printer has no panel, light or sound: the app is its display, and an
// Identify-Printer shows up in the printer's log (which the web interface
// shows) with its message.
void identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "%s", message && *message ? message : "Identify-Printer");
}

// The printer cannot sense its paper, so its one supply is reported with
// an unknown level rather than a made-up one.
bool status(pappl_printer_t* printer) {
  pappl_supply_t paper{};
  paper.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  std::snprintf(paper.description, sizeof paper.description, "%s", "Paper");
  paper.is_consumed = true;
  paper.level = -1;
  paper.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &paper);
  return true;
}

pappl_pr_driver_t kDrivers[] = {
    {const_cast<char*>(kDriverName), const_cast<char*>("VK VK208"), const_cast<char*>(kDeviceId), nullptr},
};

// The sheets of the PPD's page sizes, each once, and the custom range.
constexpr std::array<std::string_view, 5> kMedia{kLetterIpp, kA4Ipp, kLegalIpp, kCustomMinIpp, kCustomMaxIpp};
static_assert([] {
  for (const PaperSize& size : kPaperSizes) {
    if (std::find(kMedia.begin(), kMedia.end(), size.ippName) == kMedia.end()) return false;
  }
  return true;
}());

}  // namespace

pappl_pr_driver_t* drivers(int* count) {
  *count = static_cast<int>(std::size(kDrivers));
  return kDrivers;
}


JobRequest jobRequest(pappl_job_t* job, const pappl_pr_options_t& options) {
  JobRequest request;
  request.media_size = options.media.size_name;
  request.media_width = options.media.size_width;
  request.media_length = options.media.size_length;
  request.media_type = options.media.type;
  request.print_quality = static_cast<int>(options.print_quality);
  request.darkness_configured = options.darkness_configured;
  request.print_darkness = options.print_darkness;
  for (int i = 0; i < options.num_vendor; ++i) {
    request.vendor.emplace_back(options.vendor[i].name, options.vendor[i].value);
  }
  ipp_t* printer = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
  for (std::string_view name : kVendorAttributes) {
    const std::string default_name = std::string{name} + "-default";
    if (ipp_attribute_t* attr = ippFindAttribute(printer, default_name.c_str(), IPP_TAG_ZERO)) {
      char value[256];
      ippAttributeString(attr, value, sizeof value);
      request.vendor_defaults.emplace_back(std::string{name}, value);
    }
  }
  ippDelete(printer);
  return request;
}

ipp_t* driverAttributes() {
  ipp_t* attrs = ippNew();
  auto name = [](std::string_view base, const char* suffix) { return std::string{base} + suffix; };
  for (const JobOption* b : {&kTwoPlyOption, &kPerforationOption, &kNegativeOption, &kMirrorOption}) {
    ippAddBoolean(attrs, IPP_TAG_PRINTER, name(b->ipp, "-supported").c_str(), 1);
    ippAddBoolean(attrs, IPP_TAG_PRINTER, name(b->ipp, "-default").c_str(), b->ippDefault == "true");
  }
  auto keywords = [&](std::string_view attr, std::span<const std::string_view> values, std::string_view dflt) {
    std::vector<const char*> list;
    for (std::string_view v : values) list.push_back(v.data());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name(attr, "-supported").c_str(),
                  static_cast<int>(list.size()), nullptr, list.data());
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name(attr, "-default").c_str(), nullptr, dflt.data());
  };
  keywords(kFormFeedMode, kFormFeedModes, kFormFeedOption.ippDefault);
  keywords(kHalftone, kHalftones, kDefaultHalftone);
  ippAddRange(attrs, IPP_TAG_PRINTER, name(kPaperFeed, "-supported").c_str(), kPaperFeedChoices.front().value,
              kPaperFeedChoices.back().value);
  ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name(kPaperFeed, "-default").c_str(),
                choiceByIpp(kPaperFeedOption, kPaperFeedOption.ippDefault)->value);
  // What IPP Everywhere clients look for and PAPPL 1.3 leaves out; all of
  // them are true of this printer as it is.
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
  // PDFs with a user password print with the job's document-password
  // (app/document_password.h); pages may print with their own settings
  // (app/page_plan.h).
  ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "document-password-supported", kMaxDocumentPassword);
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported",
                static_cast<int>(kOverridesSupported.size()), nullptr, kOverridesSupported.data());
  // The languages of printer-strings-uri (app/pappl_shims.cpp says why not
  // PAPPL's list); one value at a time, past the shim of ippAddStrings.
  // naturalLanguage values are lower case ("nb-no").
  ipp_attribute_t* languages = nullptr;
  for (const StringsFile& strings : stringsFiles()) {
    std::string language{strings.language};
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!languages) {
      languages = ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE, "printer-strings-languages-supported",
                               nullptr, language.c_str());
    } else {
      ippSetString(attrs, &languages, ippGetCount(languages), language.c_str());
    }
  }
  return attrs;
}

bool driverCallback(pappl_system_t*, const char* driver_name, const char*, const char*, pappl_pr_driver_data_t* d,
                    ipp_t** driver_attrs, void* data) {
  if (!driver_name || std::strcmp(driver_name, kDriverName) != 0) return false;
  d->extension = data;
  d->printfile_cb = printfile;
  d->rstartjob_cb = rstartjob;
  d->rstartpage_cb = rstartpage;
  d->rwriteline_cb = rwriteline;
  d->rendpage_cb = rendpage;
  d->rendjob_cb = rendjob;
  d->identify_cb = identify;
  d->status_cb = status;
  d->testpage_cb = testPageCallback;
  d->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  d->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  d->format = "application/vnd.vk208";

  std::snprintf(d->make_and_model, sizeof d->make_and_model, "VK VK208");
  d->ppm = 1;
  d->kind = static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_ROLL);
  d->color_supported = static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME);
  d->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  d->content_default = PAPPL_CONTENT_AUTO;
  // What CUPS's driverless queues send too, so that every path prints the
  // printer's halftone (vk208-halftone) unless a job asks otherwise.
  d->quality_default = IPP_QUALITY_NORMAL;
  d->scaling_default = PAPPL_SCALING_AUTO;
  d->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8);
  d->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_8;
  d->duplex = PAPPL_DUPLEX_NONE;
  d->sides_supported = PAPPL_SIDES_ONE_SIDED;
  d->sides_default = PAPPL_SIDES_ONE_SIDED;
  d->orient_default = IPP_ORIENT_NONE;
  d->num_resolution = 1;
  d->x_resolution[0] = kDotsPerInch;
  d->y_resolution[0] = kDotsPerInch;
  d->x_default = kDotsPerInch;
  d->y_default = kDotsPerInch;
  d->borderless = false;
  d->left_right = kLeftRightMargin;
  d->bottom_top = kBottomTopMargin;

  for (IconSize size : kIconSizes) {
    const std::span<const unsigned char> png = printerIcon(size);
    pappl_icon_t& icon = d->icons[static_cast<int>(size)];
    icon.data = png.data();
    icon.datalen = png.size();
  }

  d->num_media = static_cast<int>(kMedia.size());
  for (std::size_t i = 0; i < kMedia.size(); ++i) d->media[i] = kMedia[i].data();
  d->num_source = 1;
  d->source[0] = "main";
  d->num_type = static_cast<int>(kMediaTypes.size());
  for (std::size_t i = 0; i < kMediaTypes.size(); ++i) d->type[i] = kMediaTypes[i].data();

  pappl_media_col_t letter{};
  const pwg_media_t* sheet = pwgMediaForPWG(kDefaultPaper.ippName.data());
  letter.size_width = sheet->width;
  letter.size_length = sheet->length;
  std::snprintf(letter.size_name, sizeof letter.size_name, "%s", sheet->pwg);
  std::snprintf(letter.source, sizeof letter.source, "%s", "main");
  std::snprintf(letter.type, sizeof letter.type, "%s", "stationery");
  letter.left_margin = letter.right_margin = kLeftRightMargin;
  letter.bottom_margin = letter.top_margin = kBottomTopMargin;
  d->media_default = letter;
  d->media_ready[0] = letter;

  d->darkness_configured = kDefaultDarknessConfigured;
  d->darkness_supported = 11;
  d->darkness_default = 0;

  d->num_vendor = static_cast<int>(kVendorAttributes.size());
  for (std::size_t i = 0; i < kVendorAttributes.size(); ++i) d->vendor[i] = kVendorAttributes[i].data();

  *driver_attrs = driverAttributes();
  return true;
}

const char* autoAddCallback(const char*, const char*, const char* device_id, void*) {
  if (device_id && strcasestr(device_id, "MDL:VK208")) return kDriverName;
  return nullptr;
}

}  // namespace vk208::app
