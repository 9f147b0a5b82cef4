#include "app/raster_job.h"

#include "app/app_config.h"
#include "app/driver.h"
#include "app/job_options.h"
#include "app/page_plan.h"
#include "app/ppd_geometry.h"
#include "app/print_stream.h"
#include "app/raster_spool.h"
#include "app/raster_stream.h"
#include "base/fd.h"
#include "base/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vk208::app {

// Only what the printer advertises is taken (8-bit gray or black, 300 dpi,
// chunked, lines of whole pixels), no wider than its widest paper and no
// longer than its longest, checked before anything is done for the page.
std::string pageProblem(const cups_page_header2_t& h) {
  char text[256];
  const std::uint32_t space = rawField(h.cupsColorSpace);
  if (h.cupsBitsPerColor != 8 || h.cupsBitsPerPixel != 8 ||
      (space != CUPS_CSPACE_SW && space != CUPS_CSPACE_K && space != CUPS_CSPACE_W)) {
    std::snprintf(text, sizeof text,
                  "The page is %u-bit color space %d; this printer takes 8-bit gray (sgray_8 or black_8) only.",
                  h.cupsBitsPerPixel, static_cast<int>(space));
    return text;
  }
  if (h.HWResolution[0] != kDotsPerInch || h.HWResolution[1] != kDotsPerInch) {
    std::snprintf(text, sizeof text, "The page is %ux%u dpi; this printer prints %u dpi only.", h.HWResolution[0],
                  h.HWResolution[1], kDotsPerInch);
    return text;
  }
  if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsWidth > kMaxPageDots.width ||
      h.cupsHeight > kMaxPageDots.height) {
    std::snprintf(text, sizeof text, "The page is %ux%u dots; this printer prints at most %ux%u.", h.cupsWidth,
                  h.cupsHeight, kMaxPageDots.width, kMaxPageDots.height);
    return text;
  }
  if (h.cupsBytesPerLine != h.cupsWidth) {
    std::snprintf(text, sizeof text,
                  "The page header gives %u bytes a line for %u dots; 8-bit gray takes one byte a dot.",
                  h.cupsBytesPerLine, h.cupsWidth);
    return text;
  }
  if (rawField(h.cupsColorOrder) != CUPS_ORDER_CHUNKED) {
    std::snprintf(text, sizeof text, "The page is in color order %d; this printer takes chunked pixels only.",
                  static_cast<int>(rawField(h.cupsColorOrder)));
    return text;
  }
  return {};
}

namespace {

// The lines the filter got of a page, kept to print the page again (its
// copies, uncollated): in an unnamed file, so that a page, not a document,
// is what the copies cost.
class PageCopy {
 public:
  bool open(std::size_t line_bytes) {
    fd_ = Fd{::open(papplGetTempDir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
    line_bytes_ = line_bytes;
    lines_ = 0;
    pending_.clear();
    return fd_.get() >= 0;
  }
  bool keep(std::span<const unsigned char> line) {
    pending_.insert(pending_.end(), line.begin(), line.end());
    ++lines_;
    return pending_.size() < kGather || save();
  }
  bool save() {
    if (!pending_.empty() && writeFully(fd_.get(), pending_.data(), pending_.size()) < 0) return false;
    pending_.clear();
    return true;
  }
  // Hands the kept lines to `stream`, a line at a time.
  bool replay(PrintStream& stream) {
    if (!save()) return false;
    for (unsigned y = 0; y < lines_; ++y) {
      unsigned char* to = stream.reserve(line_bytes_);
      if (!to) return false;
      if (::pread(fd_.get(), to, line_bytes_, static_cast<off_t>(y) * static_cast<off_t>(line_bytes_)) !=
          static_cast<ssize_t>(line_bytes_)) {
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kGather = 256 * 1024;
  Fd fd_;
  std::size_t line_bytes_ = 0;
  unsigned lines_ = 0;
  std::vector<unsigned char> pending_;
};

// One raster job being printed.
struct RasterJob {
  pappl_job_t* job;
  ImageableArea area;
  SpoolFile spool;
  ByteSource in;
  RasterFormat format;
  cups_page_header2_t header{};  // of the page the document is at
  std::unique_ptr<JobStreams> streams;
  bool page_cut = false;

  explicit RasterJob(pappl_job_t* j) : job(j), in([this](unsigned char* to, std::size_t size) {
    return spool.read(to, size);
  }) {}

  // From the start of the document; false when it holds no first page.
  bool rewind() {
    if (!spool.rewind()) return false;
    in.restart();
    const std::optional<RasterFormat> f = readRasterStart(in);
    if (!f) return false;
    format = *f;
    return readPageHeader(in, format, header) == HeaderRead::kPage;
  }
};

enum class PageEnd { kPrinted, kStopped, kFailed };

// Prints one page: from the document (kept in `copy` when it is given) or,
// with `from_copy`, from what an earlier copy kept.
PageEnd printPage(RasterJob& j, unsigned page, PageCopy* copy, bool from_copy) {
  pappl_job_t* job = j.job;
  PrintStream* stream = j.streams->forPage(static_cast<int>(page));
  if (!stream) return PageEnd::kFailed;
  cups_page_header2_t h =
      filterPageHeader(j.area.width, j.area.height, j.area.sheet_width_pt, j.area.sheet_length_pt);
  if (!cupsRasterWriteHeader2(stream->raster(), &h)) return PageEnd::kFailed;
  const unsigned width = j.area.width;
  if (from_copy) {
    if (!copy->replay(*stream)) return PageEnd::kFailed;
  } else {
    // The filter's input is device black (0 = no dot); IPP clients' sgray
    // and PAPPL's forced black_8 arrive as either.
    const PageCrop crop{j.area.x0, width, j.area.y0, j.area.height, rawField(j.header.cupsColorSpace) != CUPS_CSPACE_K};
    PageRead read = startPage(j.format, j.header, crop);
    const std::span<const unsigned char> line = croppedLine(read);
    auto give = [&](unsigned count) {
      for (unsigned k = 0; k < count; ++k) {
        unsigned char* to = stream->reserve(width);
        if (!to) return false;
        std::memcpy(to, line.data(), width);
        if (copy && !copy->keep(line)) {
          abortJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                   std::string{"Unable to keep a page for its copies: "} + std::strerror(errno) + ".");
          return false;
        }
      }
      return true;
    };
    unsigned kept = 0;
    bool given = true;
    for (;;) {
      if (cancelRequested(job)) {
        stream->cancel();
        break;
      }
      if (!readLineGroup(j.in, read, kept)) break;
      if (!(given = give(kept))) break;
    }
    if (read.cut) {
      // The filter gets the raster cut where the document was, as the CUPS
      // chain would give it, and the job ends aborted, not printed.
      j.page_cut = true;
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u ended after %u of its %u lines.", page, read.lines_read,
                  read.source_height);
      stream->endInput();
      return PageEnd::kFailed;
    }
    if (cancelRequested(job)) {
      stream->flush();
      return PageEnd::kStopped;
    }
    if (!given) return PageEnd::kFailed;
    // A page smaller than the imageable area ends in white.
    std::fill(read.line.begin(), read.line.end(), 0);
    if (!give(whiteLinesLeft(read))) return PageEnd::kFailed;
  }
  // Each page reaches the filter whole, so it prints while the next arrives.
  stream->flush();
  // A filter that stopped taking input or a lost device ends the job here.
  if (stream->deviceFailed() || stream->inputFailed()) return PageEnd::kFailed;
  papplJobSetImpressionsCompleted(job, 1);
  return PageEnd::kPrinted;
}

// Reads past a page that does not print; false when the document ends or
// breaks inside it.
bool skipPage(RasterJob& j) {
  PageRead read = startPage(j.format, j.header, PageCrop{});
  unsigned kept = 0;
  while (readLineGroup(j.in, read, kept)) {
    if (cancelRequested(j.job)) return false;
  }
  return !read.cut;
}

}  // namespace

bool printRasterFile(pappl_job_t* job, pappl_device_t* device, void*) {
  const int fd = ::open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Fd file{fd};
  auto j = std::make_unique<RasterJob>(job);
  j->spool.fd = file.get();
  j->spool.upload = uploadOf(job);
  // A document that came whole but for its client's silence or a full
  // disk, and that nothing printed of yet, does not print.
  if (!j->spool.upload) {
    if (const std::string why = spoolProblem(job); !why.empty()) {
      abortJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, why);
      return false;
    }
  }
  // Before waiting for the client, the filter gets what came so far (each
  // page's end hands on the rest).
  j->spool.before_wait = [r = j.get()] {
    if (r->streams && r->streams->current()) r->streams->current()->flushSome();
  };
  if (!j->rewind()) {
    if (const std::string why = spoolProblem(job); !why.empty()) {
      abortJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, why);
      return false;
    }
    abortJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The document is not a PWG or Apple raster.");
    return false;
  }
  const PagePlan plan = jobPlan(job);
  // The page count the document announces, while it prints, when the
  // document can hold that many pages (each has a header of its own).
  struct stat info{};
  std::uint64_t size = j->spool.upload ? j->spool.upload->expected() : 0;
  if (size == 0 && ::fstat(file.get(), &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t most_pages = size / j->format.header_bytes;
  const unsigned announced = j->header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
  if (announced > 0 && announced <= most_pages) {
    papplJobSetImpressions(job, static_cast<int>(printOrder(plan, static_cast<int>(announced)).size()));
  }
  PrintOptions options{papplJobCreatePrintOptions(job, 0, false)};
  if (!options) return false;
  if (const std::string problem = pageProblem(j->header); !problem.empty()) {
    abortJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, problem);
    return false;
  }
  const AppConfig& config = configOf(job);
  const JobRequest job_request = jobRequest(job, *options);
  const FilterRequest request = filterRequest(job_request);
  const std::optional<ImageableArea> area = imageableArea(config.ppd, request.page_size);
  if (!area) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No imageable area for page size '%s' in %s.", request.page_size.c_str(),
                config.ppd.c_str());
    abortJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
             "The page size " + request.page_size + " is not one this printer prints.");
    return false;
  }
  j->area = *area;
  j->streams = std::make_unique<JobStreams>(job, device, config, job_request, plan.overrides);

  // Collated copies read the document again for each copy; uncollated ones
  // print each page's copies from what its first copy kept.
  const int passes = plan.collated ? plan.copies : 1;
  const int repeats = plan.collated ? 1 : plan.copies;
  bool ok = true;
  bool stop = false;
  int printed = 0;
  for (int pass = 0; pass < passes && !stop; ++pass) {
    if (pass > 0 && !j->rewind()) break;
    for (unsigned page = 1; !stop; ++page) {
      if (static_cast<int>(page) > plan.lastWanted()) break;
      if (plan.selected(static_cast<int>(page))) {
        PageCopy copy;
        const bool keep = repeats > 1;
        if (keep && !copy.open(j->area.width)) {
          abortJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                   std::string{"Unable to keep a page for its copies: "} + std::strerror(errno) + ".");
          ok = false;
          break;
        }
        for (int c = 0; c < repeats && !stop; ++c) {
          const PageEnd end = printPage(*j, page, keep ? &copy : nullptr, c > 0);
          if (end == PageEnd::kPrinted) {
            ++printed;
          } else {
            ok = end != PageEnd::kFailed;
            stop = true;
          }
        }
      } else if (!skipPage(*j)) {
        break;
      }
      if (stop) break;
      const HeaderRead next = readPageHeader(j->in, j->format, j->header);
      if (next == HeaderRead::kEnded) break;
      if (next == HeaderRead::kDamaged) {
        char why[160];
        std::snprintf(why, sizeof why, "The header of page %u is damaged or cut short; the pages before it printed.",
                      page + 1);
        abortJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, why);
        ok = false;
        stop = true;
        break;
      }
      if (const std::string problem = pageProblem(j->header); !problem.empty()) {
        abortJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, problem);
        ok = false;
        stop = true;
      }
    }
  }
  const bool device_failed = j->streams->current() && j->streams->current()->deviceFailed();
  if (cancelRequested(job) && j->streams->current()) j->streams->current()->cancel();
  if (!j->streams->finish()) ok = false;
  // What printed, whatever the document announced.
  papplJobSetImpressions(job, printed);
  if (device_failed) return false;
  // A client that went silent or a full disk while the job printed: the
  // pages that came printed.
  if (const std::string why = spoolProblem(job); !why.empty()) {
    abortJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, why);
    return false;
  }
  if (j->page_cut) {
    papplJobSetMessage(job, "The document ended in the middle of a page.");
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  return ok;
}

}  // namespace vk208::app
