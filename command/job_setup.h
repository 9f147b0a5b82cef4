// The job setup sequence sent once, before the first raster line of a job:
// a run of zero bytes, initialise, then two-ply, density, form-feed mode,
// perforation, media width and media (or roll) length.
#pragma once

#include <cups/raster.h>

#include "command/framing.h"

namespace vk208 {

// 32 without a job context; otherwise the whole sequence is sent, and the
// result says whether standard output took it.
StatusCode cmdJobStart(JobCxt* jobCxt, cups_page_header2_t header);

// The density command's value byte for a density index of 0..10.
uint8_t densityValue(int density);
// The media width in dots chosen by the page-size name (before the >> 3).
uint32_t mediaWidthDots(const char* pageSizeName, const cups_page_header2_t& header);

void cmdNULLSend(DestinationList list);
void cmdInitializeSend(DestinationList list);
void cmd2PlySend(DestinationList list, const JobCxt* jobCxt);
void cmdDensitySend(DestinationList list, const JobCxt* jobCxt);
void cmdFormFeedModeSend(DestinationList list, const JobCxt* jobCxt);
void cmdPerforatedSend(DestinationList list, const JobCxt* jobCxt);
void cmdMediaWidthSend(DestinationList list, const JobCxt* jobCxt, const cups_page_header2_t& header);
void cmdMediaInfoSend(DestinationList list, const JobCxt* jobCxt, const cups_page_header2_t& header);
void cmdMediaRollInfoSend(DestinationList list, const JobCxt* jobCxt, const cups_page_header2_t& header);
void cmdESCPSend(DestinationList list);

}  // namespace vk208
