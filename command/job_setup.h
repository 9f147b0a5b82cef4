// The job setup sequence sent once, before the first raster line of a job:
// a run of zero bytes, initialise, then two-ply, density, form-feed mode,
// perforation, media width and media (or roll) length.
#pragma once

#include <cups/raster.h>

#include <cstdint>

#include "command/framing.h"

namespace vk208 {

// What the sequence says about a job: its settings as they stand, set or
// not (a setting never set is 0), and the page-size name of its paper (a
// Sheet name of base/paper.h; any other name or none takes the first page's
// own size).
struct JobSetup {
  uint8_t twoPly = 0;
  int density = 0;
  int formFeed = 0;
  uint8_t perforated = 0;
  int paperSizeType = 0;
  const char* pageSizeName = nullptr;
};

// The whole sequence; header is the first page's.
void sendJobSetup(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header);

// The density command's value byte for a density index of 0..10.
uint8_t densityValue(int density);
// The media width in dots chosen by the page-size name (before the >> 3).
uint32_t mediaWidthDots(const char* pageSizeName, const cups_page_header2_t& header);

void cmdNULLSend(DestinationList list);
void cmdInitializeSend(DestinationList list);
void cmd2PlySend(DestinationList list, const JobSetup& setup);
void cmdDensitySend(DestinationList list, const JobSetup& setup);
void cmdFormFeedModeSend(DestinationList list, const JobSetup& setup);
void cmdPerforatedSend(DestinationList list, const JobSetup& setup);
void cmdMediaWidthSend(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header);
void cmdMediaInfoSend(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header);
void cmdMediaRollInfoSend(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header);
// Part of the driver's documented interface; no job sends it.
void cmdESCPSend(DestinationList list);

}  // namespace vk208
