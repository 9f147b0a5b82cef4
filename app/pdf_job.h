// PDF documents: the CUPS chain for this printer, run by the app itself.
// cups-filters' pdftopdf and gstoraster render the PDF with the job's
// options to the raster CUPS would give the filter, and that raster goes
// page by page (counted for job-impressions-completed) into rastertovk208.
#pragma once

#include <pappl/pappl.h>

namespace vk208::app {

// papplSystemAddMIMEFilter callback for application/pdf; data is the AppConfig.
bool printPdf(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace vk208::app
