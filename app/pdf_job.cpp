#include "app/pdf_job.h"

#include "app/app_config.h"
#include "app/driver.h"
#include "app/job_options.h"
#include "app/document_password.h"
#include "app/pdf_document.h"
#include "app/print_stream.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk208::app {
namespace {

// Copies Ghostscript's raster to the filter, a page at a time, each page
// into the run of the filter for its settings; false when the job was
// cancelled or a run stopped taking input. The k-th page Ghostscript gives
// is page order[k] of the document (k + 1 without an order).
bool relayPages(pappl_job_t* job, cups_raster_t* from, JobStreams& streams, const std::vector<int>& order,
                int* pages) {
  cups_page_header2_t header;
  std::vector<unsigned char> line;
  while (cupsRasterReadHeader2(from, &header)) {
    if (cancelRequested(job)) return false;
    const int page = order.empty() ? *pages + 1 : order[std::min<std::size_t>(*pages, order.size() - 1)];
    PrintStream* stream = streams.forPage(page);
    if (!stream) return false;
    ++*pages;
    papplJobSetImpressionsCompleted(job, 1);
    if (!cupsRasterWriteHeader2(stream->raster(), &header)) return false;
    line.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cancelRequested(job)) return false;
      if (cupsRasterReadPixels(from, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) return true;
      if (cupsRasterWritePixels(stream->raster(), line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
        return false;
      }
    }
    if (!stream->flush()) return false;
  }
  return true;
}

// The job's password is of no more use once its job thread is done.
struct PasswordForgetter {
  pappl_job_t* job;
  ~PasswordForgetter() { forgetPassword(job); }
};

// A file removed when it goes.
struct ScratchFile {
  std::string path;
  ~ScratchFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// What pdftopdf is told beyond the filters' options: the job's
// print-scaling and margins (PAPPL fills in the printer's: auto, and the
// margins it advertises). A CUPS driverless queue runs pdftopdf before the
// app gets the PDF, with the print-scaling the user asked for (which CUPS
// does not send on) and the printable area of the PPD it made from the
// advertised margins, narrower than the classic PPD's imageable area (PAPPL
// 1.3.1 has one left/right and one bottom/top margin for all sizes). With
// auto, one page larger than the sheet scales every page of the document to
// fit that area. Scaling to the job's margins, in hundredths of millimetres
// as CUPS has them, makes a PDF sent straight over IPP print as the queue
// prints it; a PDF the queue has scaled fits its sheet and stays as it is.
std::string pdftopdfOptions(const pappl_pr_options_t& options) {
  std::string text;
  switch (options.print_scaling) {
    case PAPPL_SCALING_AUTO: text = " print-scaling=auto"; break;
    case PAPPL_SCALING_AUTO_FIT: text = " print-scaling=auto-fit"; break;
    case PAPPL_SCALING_FILL: text = " print-scaling=fill"; break;
    case PAPPL_SCALING_FIT: text = " print-scaling=fit"; break;
    case PAPPL_SCALING_NONE: text = " print-scaling=none"; break;
  }
  const pappl_media_col_t& media = options.media;
  return text + " media-left-margin=" + std::to_string(media.left_margin) +
         " media-right-margin=" + std::to_string(media.right_margin) +
         " media-top-margin=" + std::to_string(media.top_margin) +
         " media-bottom-margin=" + std::to_string(media.bottom_margin);
}

}  // namespace

bool printPdf(pappl_job_t* job, pappl_device_t* device, void* data) {
  const AppConfig& config = *static_cast<const AppConfig*>(data);
  const PasswordForgetter forgetter{job};
  PrintOptions options{papplJobCreatePrintOptions(job, 0, false)};
  if (!options) return false;
  const JobRequest job_request = jobRequest(job, *options);
  const FilterRequest request = filterRequest(job_request);
  const PagePlan plan = jobPlan(job);
  const std::optional<Secret> password = passwordFor(job);

  // The pages, copies and order the job asks for, and a document no longer
  // encrypted, are made here: the converters then print every page they
  // are given, once.
  std::string source = papplJobGetFilename(job);
  std::vector<int> order;
  ScratchFile pages_file;
  if (!plan.everything() || password) {
    const std::string* secret = password ? &password->text() : nullptr;
    const PdfFacts facts = inspectPdf(source, secret);
    if (facts.access == PdfAccess::kNeedsPassword || facts.access == PdfAccess::kWrongPassword) {
      papplJobSetMessage(job, "%s", facts.access == PdfAccess::kNeedsPassword
                                        ? "The PDF is encrypted; the job needs its document-password."
                                        : "The document-password does not open the PDF.");
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR, PAPPL_JREASON_NONE);
      return false;
    }
    if (facts.access == PdfAccess::kOpen) {
      order = printOrder(plan, facts.pages);
      if (order.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The page-ranges name no page of the %d-page document.", facts.pages);
        papplJobSetImpressions(job, 0);
        return true;
      }
      pages_file.path = source + ".pages.pdf";
      if (const std::string why = writePdfPages(source, secret, order, pages_file.path); !why.empty()) {
        pages_file.path.clear();
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
        papplJobSetMessage(job, "%s", why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
      }
      source = pages_file.path;
      papplJobSetImpressions(job, static_cast<int>(order.size()));
    }
    // A PDF qpdf cannot read goes to the converters as it is: they say why.
  }

  Pipe to_gs;
  Pipe from_gs;
  if (!makePipe(&to_gs) || !makePipe(&from_gs)) return false;
  const std::string pdftopdf = config.cups_filters + "/pdftopdf";
  const std::string gstoraster = config.cups_filters + "/gstoraster";
  auto pdf_args = filterArguments(pdftopdf, job, request.options + pdftopdfOptions(*options));
  pdf_args.push_back(source);
  Child first = Child::spawn(pdf_args, filterEnvironment(config, "application/pdf"), -1, to_gs.write.get());
  to_gs.write.reset();
  Child second = Child::spawn(filterArguments(gstoraster, job, request.options),
                              filterEnvironment(config, "application/pdf"), to_gs.read.get(), from_gs.write.get());
  to_gs.read.reset();
  from_gs.write.reset();
  if (!first.running() || !second.running()) {
    papplJobSetMessage(job, "Unable to run %s.", first.running() ? gstoraster.c_str() : pdftopdf.c_str());
    return false;
  }

  JobStreams streams{job, device, config, job_request, plan.overrides};
  int pages = 0;
  bool stopped = false;
  {
    // The relay blocks while Ghostscript renders a page, which may take
    // minutes: a cancel stops the chain from here as it comes, and the
    // relay then sees its input end.
    CancelWatch watch;
    std::thread watcher([&] {
      if (watch.wait(job)) {
        first.signalGroup(SIGKILL);
        second.signalGroup(SIGKILL);
      }
    });
    RasterHandle from{cupsRasterOpen(from_gs.read.get(), CUPS_RASTER_READ)};
    const bool relayed = from && relayPages(job, from.get(), streams, order, &pages);
    watch.stop();
    watcher.join();
    if (!relayed) {
      stopped = true;
      if (cancelRequested(job) && streams.current()) streams.current()->cancel();
      first.signalGroup(SIGKILL);
      second.signalGroup(SIGKILL);
    }
  }
  from_gs.read.reset();  // a Ghostscript still writing gets EPIPE and ends
  const int pdftopdf_status = first.wait();
  const int gs_status = second.wait();
  const bool device_failed = streams.current() && streams.current()->deviceFailed();
  const bool printed = streams.finish();
  papplJobSetImpressions(job, pages);

  if (cancelRequested(job)) return true;
  if (device_failed) return false;
  // A PDF the chain refused: the filter got no or part of the pages.
  for (const auto& [name, status] : {std::pair{"pdftopdf", pdftopdf_status}, std::pair{"gstoraster", gs_status}}) {
    if (status != 0 && !stopped) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s failed: %s.", name, describeStatus(status).c_str());
      papplJobSetMessage(job, "The PDF could not be rendered (%s failed, %s).", name, describeStatus(status).c_str());
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
      return false;
    }
  }
  if (!printed || stopped) return false;
  if (pages == 0) {
    papplJobSetMessage(job, "The PDF has no pages to print.");
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  return true;
}

}  // namespace vk208::app
