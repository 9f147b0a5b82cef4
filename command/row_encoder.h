// How a printed row of packed dots becomes commands: blank rows before it
// become line feeds of at most 255 lines, its first dots are reached with a
// left-margin command (unless the margin in force is at most five bytes
// short of them), a zero gap of eleven bytes or more splits it into raster
// commands of their own, and no raster command carries more than the
// printer's line buffer.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "command/framing.h"
#include "command/protocol.h"

namespace vk208 {

inline constexpr uint32_t kMarginTolerance = 5;  // zero bytes sent rather than a margin move
inline constexpr uint32_t kSplitGap = 11;        // a zero run this long splits the row
inline constexpr uint32_t kSegmentBytes = protocol::kMaxRasterData;  // the printer's line buffer

// Where a page's commands go: line feeds to standard output only, margins
// and raster data also to the page's data file when it has one.
struct RowDestinations {
  DestinationList feeds;
  DestinationList rows;
};

// The encoder's memory across the rows of one page.
struct RowEncoderState {
  uint32_t pendingAdvance = 0;  // dot lines to feed before the next printed row
  uint32_t margin = 0;          // byte index of the printer's left margin
};

// Encodes row number `line` of the page (the first line is never split).
// kStatusWriteError once standard output has failed, otherwise 0.
StatusCode encodeRow(const RowDestinations& to, RowEncoderState& state, std::span<const uint8_t> row, uint32_t line);

}  // namespace vk208
