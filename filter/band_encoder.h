// The raster band encoder: prints one page. Gray lines are read in bands of
// up to 512, mirrored, halftoned, inverted for negative printing and handed
// row by row to the row encoder (command/row_encoder), which turns them into
// line feeds, left margins and raster data.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/status.h"
#include "command/row_encoder.h"
#include "filter/job_settings.h"

namespace vk208 {

inline constexpr uint32_t kBandLines = 512;
inline constexpr uint32_t kPageLineCap = 29900;      // lines from here on are not printed
inline constexpr uint32_t kMaxPageWidth = kSegmentBytes * 8;  // dots: wider rows would not fit a segment
inline constexpr uint32_t kDitherMinimumCapacity = 2480;
// Padding beyond the width is read and passed over; lines longer than this
// cannot come from a rasterizer for this printer and are refused rather than
// buffered.
inline constexpr uint32_t kMaxBytesPerLine = 65536;
// A band holds at most this many bytes of gray lines.
inline constexpr std::size_t kBandBudgetBytes = std::size_t{16} << 20;

// The sizes the encoder takes from a page header, checked once before
// anything is allocated from them. No value for a header the encoder cannot
// read safely: not 8 bits per pixel, lines shorter than the width, wider
// than a segment can hold, or lines of absurd length.
struct PageGeometry {
  uint32_t width;         // dots, one gray byte each
  uint32_t height;        // lines
  uint32_t bytesPerLine;  // gray bytes per raster line
  uint32_t rowBytes;      // packed 1-bit bytes per row
};
std::optional<PageGeometry> pageGeometry(const cups_page_header2_t& header);

// Encodes one packed row of the job's current page (command/row_encoder):
// line feeds to standard output, margins and raster data also to the page's
// data file. 32 without a job context.
StatusCode encodeRow(JobCxt* jobCxt, RowEncoderState& state, std::span<const uint8_t> row, uint32_t line);

// Prints the page whose header is current. 32 without a job context, 16
// without raster state, 48 when its buffers cannot be allocated, the first
// failing command's result, otherwise 0.
StatusCode createJobData(JobCxt* jobCxt);

// The halftone method code for a HalftoneKind: threshold 4, ordered dither
// 2, error diffusion (the default) 3.
int16_t halftoneMethod(int kind);

// Forgets a page left half-read by an earlier job in the same process.
void resetBandEncoder();

}  // namespace vk208
