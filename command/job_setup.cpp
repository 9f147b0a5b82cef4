#include "command/job_setup.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "command/protocol.h"

namespace vk208 {

using namespace protocol;

namespace {

bool named(const char* name, std::string_view expected) { return name != nullptr && expected == name; }

}  // namespace

uint8_t densityValue(int density) { return static_cast<uint8_t>(density * 25); }

uint32_t mediaWidthDots(const char* pageSizeName, const cups_page_header2_t& header) {
  // Letter, Legal, continuous and custom paper share the 8.24-inch printable
  // line; A4 is 8.02 inches. Any other name takes the page's own width.
  if (named(pageSizeName, "Letter")) return 2471;
  if (named(pageSizeName, "A4")) return 2407;
  if (named(pageSizeName, "Legal")) return 2471;
  if (named(pageSizeName, "Infinite")) return 2471;
  if (named(pageSizeName, "Custom")) return 2471;
  return header.cupsWidth + 7;
}

void cmdNULLSend(DestinationList list) {
  const std::array<uint8_t, kNullRunLength> zeros{};
  deliverCommand(list, zeros.data(), zeros.size());
}

void cmdInitializeSend(DestinationList list) {
  const std::array<uint8_t, kInitializeLength> command{kEsc, kInitialize};  // ESC @
  deliverCommand(list, command.data(), command.size());
}

void cmd2PlySend(DestinationList list, const JobCxt* jobCxt) {
  const uint8_t on = jobCxt->twoPly == 1 ? 1 : 0;
  const std::array<uint8_t, kTwoPlyLength> command{kEsc, kTilde, kTwoPly, on, 0x00};  // ESC ~ p t 0
  deliverCommand(list, command.data(), command.size());
}

void cmdDensitySend(DestinationList list, const JobCxt* jobCxt) {
  const std::array<uint8_t, kDensityLength> command{kEsc, kTilde, kDensity, densityValue(jobCxt->density),
                                                    0x00};  // ESC ~ d d 0
  deliverCommand(list, command.data(), command.size());
}

void cmdFormFeedModeSend(DestinationList list, const JobCxt* jobCxt) {
  const std::array<uint8_t, kFormFeedModeLength> command{kEsc, kTilde, kFormFeedMode,
                                                         static_cast<uint8_t>(jobCxt->formFeed)};  // ESC ~ f m
  deliverCommand(list, command.data(), command.size());
}

void cmdPerforatedSend(DestinationList list, const JobCxt* jobCxt) {
  const uint8_t on = jobCxt->perforated == 1 ? 1 : 0;
  const std::array<uint8_t, kPerforatedLength> command{kEsc, kTilde, kPerforated, on};  // ESC ~ - p
  deliverCommand(list, command.data(), command.size());
}

void cmdMediaWidthSend(DestinationList list, const JobCxt* jobCxt, const cups_page_header2_t& header) {
  // ESC ~ w nL nH: the line width in bytes, rounded up from the dots.
  const uint32_t bytes = mediaWidthDots(jobCxt->pageSizeName, header) >> 3;
  const std::array<uint8_t, kMediaWidthLength> command{kEsc, kTilde, kMediaWidth, lowByte(bytes), highByte(bytes)};
  deliverCommand(list, command.data(), command.size());
}

void cmdMediaInfoSend(DestinationList list, const JobCxt* jobCxt, const cups_page_header2_t& header) {
  // ESC ~ h nL nH: sheet length in dot lines; the three standard sheets have
  // fixed lengths, anything else takes the page height.
  uint32_t length = header.cupsHeight;
  if (named(jobCxt->pageSizeName, "Letter")) {
    length = 3200;
  } else if (named(jobCxt->pageSizeName, "A4")) {
    length = 3300;
  } else if (named(jobCxt->pageSizeName, "Legal")) {
    length = 4100;
  }
  const std::array<uint8_t, kMediaLengthLength> command{kEsc, kTilde, kMediaLength, lowByte(length),
                                                        highByte(length)};
  deliverCommand(list, command.data(), command.size());
}

void cmdMediaRollInfoSend(DestinationList list, const JobCxt* jobCxt, const cups_page_header2_t& header) {
  // ESC ~ l nL nH: roll length; FFFF is continuous paper with no end.
  const uint32_t length = named(jobCxt->pageSizeName, "Infinite") ? kRollLengthEndless : header.cupsHeight;
  const std::array<uint8_t, kRollLengthLength> command{kEsc, kTilde, kRollLength, lowByte(length),
                                                       highByte(length)};
  deliverCommand(list, command.data(), command.size());
}

void cmdESCPSend(DestinationList list) {
  const std::array<uint8_t, kEscpLength> command{kEsc, kEscpI, kEscpA, 0x00};  // ESC i a 0
  deliverCommand(list, command.data(), command.size());
}

StatusCode cmdJobStart(JobCxt* jobCxt, cups_page_header2_t header) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  const int out = STDOUT_FILENO;
  const int* const list[] = {&out, nullptr};
  cmdNULLSend(list);
  cmdInitializeSend(list);
  cmd2PlySend(list, jobCxt);
  cmdDensitySend(list, jobCxt);
  cmdFormFeedModeSend(list, jobCxt);
  cmdPerforatedSend(list, jobCxt);
  cmdMediaWidthSend(list, jobCxt, header);
  // Cut, roll and perforated paper have sheets; the others a roll length.
  if (static_cast<unsigned>(jobCxt->paperSizeType) - 1U <= 2U) {
    cmdMediaInfoSend(list, jobCxt, header);
  } else {
    cmdMediaRollInfoSend(list, jobCxt, header);
  }
  return standardOutputFailed() ? kStatusWriteError : kStatusOk;
}

}  // namespace vk208
