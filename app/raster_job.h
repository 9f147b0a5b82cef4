// The job filter of PWG and Apple raster documents: the client's pages, as
// they arrive (app/raster_spool.h), cropped to the PPD's imageable area and
// handed to rastertovk208 as runs (app/raster_stream.h), each page header
// checked before its page is touched; the job's page-ranges, copies,
// collation and overrides as app/page_plan.h plans them.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

// The MIME filter of image/pwg-raster and image/urf.
bool printRasterFile(pappl_job_t* job, pappl_device_t* device, void* data);

// Why a client's raster page cannot print as sent, or empty.
std::string pageProblem(const cups_page_header2_t& header);

}  // namespace vk208::app
