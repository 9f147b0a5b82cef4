// The vk208 driver for PAPPL: the printer as it is (300 dpi, monochrome,
// the PPD's sizes and paper kinds, its settings as IPP attributes) and the
// raster callbacks that crop each page to the PPD's imageable area and
// stream it through rastertovk208. Each job's state lives in a record made
// in rstartjob and freed in rendjob; nothing is shared between jobs.
#pragma once

#include "app/app_config.h"
#include "base/paper.h"

#include <pappl/pappl.h>

#include <algorithm>

namespace vk208::app {

inline constexpr const char* kDriverName = "vk208";
// CMD lists what the printer takes: its own language and the documents the
// app prints for it.
inline constexpr const char* kDeviceId = "MFG:VK;MDL:VK208;CMD:VK208,PWGRaster,URF,PDF,JPEG,PNG;";

// Hundredths of a point to hundredths of a millimetre, rounded up: a
// margin never reaches into what the paper cannot print.
constexpr int hundredthsOfMm(uint32_t hundredthsOfPoint) {
  return static_cast<int>((uint64_t{hundredthsOfPoint} * 2540 + 7199) / 7200);
}

// Margins advertised for every size: the smallest symmetric ones that keep
// every page size's imageable area (Letter's 20.64 points on the right, A4's
// 50 at the bottom).
inline constexpr int kLeftRightMargin = [] {
  uint32_t widest = 0;
  for (const PaperSize& s : kPaperSizes) widest = std::max({widest, s.left, s.width - s.right});
  return hundredthsOfMm(widest);
}();
inline constexpr int kBottomTopMargin = [] {
  uint32_t widest = 0;
  for (const PaperSize& s : kPaperSizes) widest = std::max({widest, s.bottom, s.length - s.top});
  return hundredthsOfMm(widest);
}();
static_assert(kLeftRightMargin == 729 && kBottomTopMargin == 1764);

// The driver list for papplMainloop.
pappl_pr_driver_t* drivers(int* count);

// papplMainloop's driver callback; data is the AppConfig.
bool driverCallback(pappl_system_t* system, const char* driver_name, const char* device_uri, const char* device_id,
                    pappl_pr_driver_data_t* driver_data, ipp_t** driver_attrs, void* data);

// The printer attributes of the driver's own settings (the vendor
// attributes' -supported and -default values) and what IPP Everywhere
// clients look for beyond PAPPL's; the caller deletes them.
ipp_t* driverAttributes();

// The largest page the printer takes from a client, in dots at 300 dpi:
// its largest custom size (8.5 by 200 inches).
struct PageDots {
  unsigned width;
  unsigned height;
};
inline constexpr PageDots kMaxPageDots{kCustomMaxWidthPoints * kDotsPerInch / 72,
                                        kCustomMaxLengthPoints * kDotsPerInch / 72};
static_assert(kMaxPageDots.width == 2550 && kMaxPageDots.height == 60000);

// The MIME filter of PNG jobs: decoded by the app (app/png_image.h says
// why not by PAPPL) and printed through papplJobFilterImage.
bool pngFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// The MIME filter of JPEG jobs: PAPPL's own, once the file's markers show
// an image it can print (whole, within its limits, at least a dot each way).
bool jpegFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// Picks this driver for a USB device whose IEEE 1284 id is the printer's.
const char* autoAddCallback(const char* device_info, const char* device_uri, const char* device_id, void* data);

// The JobRequest of a job's print options, with the printer's defaults of
// the vendor attributes the job leaves out (PAPPL 1.3 looks them up among
// the job's own attributes, where they never are).
struct JobRequest;
JobRequest jobRequest(pappl_job_t* job, const pappl_pr_options_t& options);

}  // namespace vk208::app
