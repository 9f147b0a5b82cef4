#include "app/pdf_job.h"

#include "app/app_config.h"
#include "app/driver.h"
#include "app/job_options.h"
#include "app/print_stream.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace vk208::app {
namespace {

struct OptionsDelete {
  void operator()(pappl_pr_options_t* o) const { papplJobDeletePrintOptions(o); }
};

// Copies Ghostscript's raster to the filter, a page at a time; false when
// the job was cancelled or the filter stopped taking input.
bool relayPages(pappl_job_t* job, cups_raster_t* from, PrintStream& stream, int* pages) {
  cups_page_header2_t header;
  std::vector<unsigned char> line;
  while (cupsRasterReadHeader2(from, &header)) {
    if (cancelRequested(job)) return false;
    ++*pages;
    papplJobSetImpressionsCompleted(job, 1);
    if (!cupsRasterWriteHeader2(stream.raster(), &header)) return false;
    line.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cancelRequested(job)) return false;
      if (cupsRasterReadPixels(from, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) return true;
      if (cupsRasterWritePixels(stream.raster(), line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
        return false;
      }
    }
    if (!stream.flush()) return false;
  }
  return true;
}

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
  std::unique_ptr<pappl_pr_options_t, OptionsDelete> options{papplJobCreatePrintOptions(job, 0, false)};
  if (!options) return false;
  const FilterRequest request = filterRequest(jobRequest(job, *options));
  // The copies are made as CUPS makes them for this PPD (cupsManualCopies):
  // every filter of the chain is told, and pdftopdf repeats the pages.
  const int copies = std::max(1, options->copies);

  Pipe to_gs;
  Pipe from_gs;
  if (!makePipe(&to_gs) || !makePipe(&from_gs)) return false;
  const std::string pdftopdf = config.cups_filters + "/pdftopdf";
  const std::string gstoraster = config.cups_filters + "/gstoraster";
  auto pdf_args = filterArguments(pdftopdf, job, request.options + pdftopdfOptions(*options), copies);
  pdf_args.push_back(papplJobGetFilename(job));
  Child first = Child::spawn(pdf_args, filterEnvironment(config, "application/pdf"), -1, to_gs.write.get());
  to_gs.write.reset();
  Child second = Child::spawn(filterArguments(gstoraster, job, request.options, copies),
                              filterEnvironment(config, "application/pdf"), to_gs.read.get(), from_gs.write.get());
  to_gs.read.reset();
  from_gs.write.reset();
  if (!first.running() || !second.running()) {
    papplJobSetMessage(job, "Unable to run %s.", first.running() ? gstoraster.c_str() : pdftopdf.c_str());
    return false;
  }

  auto stream = PrintStream::start(job, device, config, request, copies);
  if (!stream || !stream->raster()) return false;

  int pages = 0;
  {
    // The relay blocks while Ghostscript renders a page, which may take
    // minutes: a cancel stops the chain from here, within a tenth of a
    // second, and the relay then sees its input end.
    std::atomic<bool> relaying{true};
    std::thread watcher([&] {
      while (relaying.load()) {
        if (cancelRequested(job)) {
          first.signalGroup(SIGKILL);
          second.signalGroup(SIGKILL);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    RasterHandle from{cupsRasterOpen(from_gs.read.get(), CUPS_RASTER_READ)};
    const bool relayed = from && relayPages(job, from.get(), *stream, &pages);
    relaying.store(false);
    watcher.join();
    if (!relayed && cancelRequested(job)) {
      stream->cancel();
      first.signalGroup(SIGKILL);
      second.signalGroup(SIGKILL);
    }
  }
  from_gs.read.reset();  // a Ghostscript still writing gets EPIPE and ends
  const int pdftopdf_status = first.wait();
  const int gs_status = second.wait();
  const bool printed = stream->finish();
  papplJobSetImpressions(job, pages);

  if (cancelRequested(job)) return true;
  if (stream->deviceFailed()) return false;
  // A PDF the chain refused: the filter got no or part of the pages.
  for (const auto& [name, status] : {std::pair{"pdftopdf", pdftopdf_status}, std::pair{"gstoraster", gs_status}}) {
    if (status != 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s failed: %s.", name, describeStatus(status).c_str());
      papplJobSetMessage(job, "The PDF could not be rendered (%s failed, %s).", name, describeStatus(status).c_str());
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
      return false;
    }
  }
  if (!printed) return false;
  if (pages == 0) {
    papplJobSetMessage(job, "The PDF has no pages to print.");
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  return true;
}

}  // namespace vk208::app
