#include "filter/band_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "command/framing.h"
#include "filter/alloc.h"
#include "filter/cancel.h"
#include "filter/lifecycle.h"
#include "halftone/dither.h"
#include "image/page_image.h"

namespace vk208 {

namespace {

// Lines of the current page read so far, across calls; back to 0 at the end
// of the page's data.
uint32_t gTotalLines = 0;

StatusCode flushAdvance(JobCxt* jobCxt, RowEncoderState& state) {
  uint32_t pending = state.pendingAdvance;
  if (pending == 0) return kStatusOk;
  // Whole feeds of 255 first, then the remainder 1..255: never a feed of 0.
  const uint32_t rest = ((pending - 1) % 255) + 1;
  for (uint32_t k = (pending - rest) / 255; k > 0; --k) {
    if (const StatusCode s = cmdLinefeed(jobCxt, 255); s != kStatusOk) return s;
  }
  if (const StatusCode s = cmdLinefeed(jobCxt, static_cast<uint8_t>(rest)); s != kStatusOk) return s;
  state.pendingAdvance = 0;
  return kStatusOk;
}

}  // namespace

std::optional<PageGeometry> pageGeometry(const cups_page_header2_t& header) {
  if (header.cupsBitsPerPixel != 8) return std::nullopt;
  if (header.cupsBytesPerLine < header.cupsWidth) return std::nullopt;
  if (header.cupsWidth > kMaxPageWidth) return std::nullopt;
  if (header.cupsBytesPerLine > kMaxBytesPerLine) return std::nullopt;
  return PageGeometry{header.cupsWidth, header.cupsHeight, header.cupsBytesPerLine, (header.cupsWidth + 7) / 8};
}

int16_t halftoneMethod(int kind) {
  switch (kind) {
    case kHalftoneBinary: return kMethodThreshold;
    case kHalftoneDither: return kMethodOrderedDither;
    default: return kMethodErrorDiffusion;
  }
}

StatusCode encodeRow(JobCxt* jobCxt, RowEncoderState& state, std::span<const uint8_t> row, uint32_t line) {
  std::array<uint8_t, kSegmentBytes> segment;
  uint32_t fill = 0;
  // Index of the last byte placed into the segment, as a signed value: the
  // margin may sit at 0, so "one before the margin" is -1.
  int64_t last = -1;
  bool started = false;
  const auto count = static_cast<uint32_t>(row.size());
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t b = row[n];
    if (b == 0) continue;
    if (!started) {
      started = true;
      if (const StatusCode s = flushAdvance(jobCxt, state); s != kStatusOk) return s;
      if (n < state.margin || n - state.margin > kMarginTolerance) {
        if (const StatusCode s = cmdMargin(jobCxt, static_cast<int>(n * 8)); s != kStatusOk) return s;
        state.margin = n;
        last = static_cast<int64_t>(n) - 1;
      } else {
        // Up to five zero bytes from the margin are cheaper as data.
        last = static_cast<int64_t>(state.margin) - 1;
      }
    }
    // The first line of a page is never split: its gaps go out as data.
    if (static_cast<int64_t>(n) - last > kSplitGap && line != 0) {
      if (fill > 0) {
        if (const StatusCode s = cmdRaster(jobCxt, segment.data(), static_cast<int>(fill)); s != kStatusOk) return s;
        fill = 0;
      }
      if (const StatusCode s = cmdMargin(jobCxt, static_cast<int>(n * 8)); s != kStatusOk) return s;
      state.margin = n;
      last = static_cast<int64_t>(n) - 1;
    }
    while (fill < kSegmentBytes && static_cast<int64_t>(n) - last > 1) {
      segment[fill++] = 0;
      ++last;
    }
    if (fill < kSegmentBytes) {
      segment[fill++] = b;
      last = n;
    }
  }
  if (started && fill > 0) return cmdRaster(jobCxt, segment.data(), static_cast<int>(fill));
  return kStatusOk;
}

StatusCode createJobData(JobCxt* jobCxt) {
  if (jobCxt == nullptr) return kStatusMissingArgument;
  JobInfomation* info = nullptr;
  if (!jobCxtGetJobInfomation(jobCxt, &info) || info == nullptr) return kStatusFailure;

  int kind = 0;
  jobCxtGetHalftone(jobCxt, &kind);
  const int16_t method = halftoneMethod(kind);
  uint8_t mirror = 0;
  uint8_t reversal = 0;
  jobCxtGetMirror(jobCxt, &mirror);
  jobCxtGetReversal(jobCxt, &reversal);

  const std::optional<PageGeometry> geometry = pageGeometry(*info->header);
  if (!geometry) return kStatusFailure;  // the lifecycle never makes such a page current
  const auto [width, height, bytesPerLine, rowBytes] = *geometry;
  if (height == 0) return kStatusOk;

  // One band of gray lines and the matching band of rows: the page is never
  // held whole, so a header claiming a huge page costs no more than its band.
  const auto budgetLines = static_cast<uint32_t>(std::max<std::size_t>(1, kBandBudgetBytes / std::max(bytesPerLine, 1U)));
  const uint32_t bandCapacity = std::min({height, kBandLines, budgetLines});
  std::unique_ptr<uint8_t[]> band = tryMakeBuffer(static_cast<std::size_t>(bandCapacity) * bytesPerLine);
  std::unique_ptr<uint8_t[]> rows = tryMakeBuffer(static_cast<std::size_t>(bandCapacity) * rowBytes);
  if (!band || !rows) return kStatusNoMemory;

  RowEncoderState state;
  uint32_t linesDone = 0;
  bool dataEnded = false;
  while (linesDone < height) {
    uint32_t linesInBand = 0;
    while (gTotalLines < height) {
      uint8_t* slot = band.get() + static_cast<std::size_t>(linesInBand) * bytesPerLine;
      if (cupsRasterReadPixels(info->raster.get(), slot, bytesPerLine) == 0) {
        gTotalLines = 0;
        dataEnded = true;
        break;
      }
      ++linesInBand;
      ++gTotalLines;
      if (linesInBand == bandCapacity) break;
    }
    if (!dataEnded && gTotalLines >= height) gTotalLines = 0;

    for (uint32_t k = 0; k < linesInBand; ++k) {
      // A cancelled job stops between whole commands; endPage then feeds the page out.
      if (cancelRequested()) return kStatusCancelled;
      const uint32_t j = linesDone + k;
      uint8_t* gray = band.get() + static_cast<std::size_t>(k) * bytesPerLine;
      uint8_t* row = rows.get() + static_cast<std::size_t>(k) * rowBytes;
      const ImagePoint blockStart{static_cast<int32_t>(j), 0};
      const ImagePoint blockEnd{static_cast<int32_t>(j + 1), static_cast<int32_t>(bytesPerLine)};
      if (gTIFF_OUTPUT) dataWriteTIFF(blockStart, blockEnd, gray, nullptr);
      // Lines past the length cap are neither printed nor fed; nothing after
      // them on this page is, and the next page restarts the halftoning.
      if (j >= kPageLineCap) continue;
      // The halftoning places a line's first pixel at the row's last dot:
      // reversing first makes the printed row read as the raster does.
      if (mirror == 0) std::reverse(gray, gray + bytesPerLine);
      std::memset(row, 0, rowBytes);
      ditherGray2(gray, row, j, 0, width, method, 1, nullptr);
      if (reversal != 0) {
        for (uint32_t b = 0; b < rowBytes; ++b) row[b] = static_cast<uint8_t>(~row[b]);
      }
      if (const StatusCode s = encodeRow(jobCxt, state, std::span<const uint8_t>(row, rowBytes), j); s != kStatusOk) {
        return s;
      }
      ++state.pendingAdvance;
      if (gTIFF_OUTPUT) dataWriteTIFF(blockStart, blockEnd, nullptr, row);
    }
    linesDone += linesInBand;
    if (dataEnded) break;
  }
  // Blank rows at the bottom are not fed: the page feed follows.
  return kStatusOk;
}

void resetBandEncoder() { gTotalLines = 0; }

}  // namespace vk208
