#include "command/job_setup.h"

#include <array>
#include <string_view>

#include "base/paper.h"
#include "command/protocol.h"

namespace vk208 {

using namespace protocol;

namespace {

const Sheet* sheetOf(const char* pageSizeName) {
  return pageSizeName == nullptr ? nullptr : sheetNamed(pageSizeName);
}

}  // namespace

uint8_t densityValue(int density) { return static_cast<uint8_t>(density * 25); }

uint32_t mediaWidthDots(const char* pageSizeName, const cups_page_header2_t& header) {
  // A page-size name of no sheet takes the page's own width.
  if (const Sheet* sheet = sheetOf(pageSizeName)) return sheet->lineDots;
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

void cmd2PlySend(DestinationList list, const JobSetup& setup) {
  const uint8_t on = setup.twoPly == 1 ? 1 : 0;
  const std::array<uint8_t, kTwoPlyLength> command{kEsc, kTilde, kTwoPly, on, 0x00};  // ESC ~ p t 0
  deliverCommand(list, command.data(), command.size());
}

void cmdDensitySend(DestinationList list, const JobSetup& setup) {
  const std::array<uint8_t, kDensityLength> command{kEsc, kTilde, kDensity, densityValue(setup.density),
                                                    0x00};  // ESC ~ d d 0
  deliverCommand(list, command.data(), command.size());
}

void cmdFormFeedModeSend(DestinationList list, const JobSetup& setup) {
  const std::array<uint8_t, kFormFeedModeLength> command{kEsc, kTilde, kFormFeedMode,
                                                         static_cast<uint8_t>(setup.formFeed)};  // ESC ~ f m
  deliverCommand(list, command.data(), command.size());
}

void cmdPerforatedSend(DestinationList list, const JobSetup& setup) {
  const uint8_t on = setup.perforated == 1 ? 1 : 0;
  const std::array<uint8_t, kPerforatedLength> command{kEsc, kTilde, kPerforated, on};  // ESC ~ - p
  deliverCommand(list, command.data(), command.size());
}

void cmdMediaWidthSend(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header) {
  // ESC ~ w nL nH: the line width in bytes, rounded up from the dots.
  const uint32_t bytes = mediaWidthDots(setup.pageSizeName, header) >> 3;
  const std::array<uint8_t, kMediaWidthLength> command{kEsc, kTilde, kMediaWidth, lowByte(bytes), highByte(bytes)};
  deliverCommand(list, command.data(), command.size());
}

void cmdMediaInfoSend(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header) {
  // ESC ~ h nL nH: sheet length in dot lines; the standard sheets have fixed
  // lengths, anything else takes the page height.
  uint32_t length = header.cupsHeight;
  if (const Sheet* sheet = sheetOf(setup.pageSizeName); sheet != nullptr && sheet->lengthLines != 0) {
    length = sheet->lengthLines;
  }
  const std::array<uint8_t, kMediaLengthLength> command{kEsc, kTilde, kMediaLength, lowByte(length),
                                                        highByte(length)};
  deliverCommand(list, command.data(), command.size());
}

void cmdMediaRollInfoSend(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header) {
  // ESC ~ l nL nH: roll length; FFFF is continuous paper with no end.
  const Sheet* sheet = sheetOf(setup.pageSizeName);
  const uint32_t length = sheet != nullptr && sheet->endless ? kRollLengthEndless : header.cupsHeight;
  const std::array<uint8_t, kRollLengthLength> command{kEsc, kTilde, kRollLength, lowByte(length),
                                                       highByte(length)};
  deliverCommand(list, command.data(), command.size());
}

void cmdESCPSend(DestinationList list) {
  const std::array<uint8_t, kEscpLength> command{kEsc, kEscpI, kEscpA, 0x00};  // ESC i a 0
  deliverCommand(list, command.data(), command.size());
}

void sendJobSetup(DestinationList list, const JobSetup& setup, const cups_page_header2_t& header) {
  cmdNULLSend(list);
  cmdInitializeSend(list);
  cmd2PlySend(list, setup);
  cmdDensitySend(list, setup);
  cmdFormFeedModeSend(list, setup);
  cmdPerforatedSend(list, setup);
  cmdMediaWidthSend(list, setup, header);
  // Cut, roll and perforated paper have sheets; the others a roll length.
  if (static_cast<unsigned>(setup.paperSizeType) - 1U <= 2U) {
    cmdMediaInfoSend(list, setup, header);
  } else {
    cmdMediaRollInfoSend(list, setup, header);
  }
}

}  // namespace vk208
