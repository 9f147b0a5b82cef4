// The printer's test page, what the printer page's "Print Test Page" button
// prints: a page of the paper the printer is set up for that shows how it
// prints. Its three halftones side by side over the same grey wedge, and
// the wedge once more as the printer's jobs print it; the printable area
// outlined, with half-inch ticks, and its size; the paper; the darkness;
// the printer's name and the app's version. It is drawn here, line by
// line, as an 8-bit PWG raster with a small bitmap font of its own, and
// prints as any PWG raster job does.
#pragma once

#include "app/ppd_geometry.h"

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

namespace vk208::app {

// What the page says, as the printer is set up when it is asked for.
struct TestPageFacts {
  std::string printer_name;
  std::string media_name;   // PWG media size name of media-col-default
  int media_width = 0;      // hundredths of millimetres
  int media_length = 0;
  std::string media_type;   // the paper kind, as IPP names it
  std::string ppd_size;     // the PPD page size it prints as
  ImageableArea area;       // on the sheet, in dots
  int darkness_configured = 0;  // printer-darkness-configured
  int print_darkness = 0;       // print-darkness-default
  int density = 0;              // what the filter is given for them (0..10)
  std::string halftone;         // the halftone the printer's jobs print with
  std::string version;          // the app's and PAPPL's
};

// Writes the page to `fd` (a PWG raster of one page, 8-bit black at
// 300 dpi, as large as the sheet); false when a write fails.
bool writeTestPage(int fd, const TestPageFacts& facts);

// PAPPL's testpage callback: the page as the printer is set up now, in a
// new file of papplGetTempDir() whose name is put in `buffer` and
// returned, or null with the reason in the printer's log. PAPPL submits
// the file as a job and removes it with the job's document.
const char* testPageCallback(pappl_printer_t* printer, char* buffer, std::size_t bufsize);

}  // namespace vk208::app
