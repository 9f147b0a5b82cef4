#include "filter/band_encoder.h"

#include <algorithm>

#include "base/alloc.h"
#include "base/cancel.h"
#include "filter/job_commands.h"
#include "filter/lifecycle.h"
#include "halftone/dither.h"
#include "image/page_image.h"

namespace vk208 {

namespace {

// Lines of the current page read so far, across calls; back to 0 at the end
// of the page's data.
uint32_t gTotalLines = 0;

// Lines halftoned at a time, as soon as they are read: a multiple of the
// lines error diffusion takes side by side, few enough to be still in the
// cache.
constexpr uint32_t kHalftoneRun = 64;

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
  if (jobCxt == nullptr) return kStatusMissingArgument;
  return encodeRow(PageDestinations(jobCxt).rows(), state, row, line);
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

  const PageDestinations to(jobCxt);
  RowEncoderState state;
  uint32_t linesDone = 0;
  bool dataEnded = false;
  while (linesDone < height) {
    // Lines past the length cap are neither printed nor fed; nothing after
    // them on this page is, and the next page restarts the halftoning.
    const uint32_t printableLimit = linesDone < kPageLineCap ? kPageLineCap - linesDone : 0;
    uint32_t linesInBand = 0;
    uint32_t halftoned = 0;
    // The halftoning places a line's first pixel at the row's last dot, so
    // lines are read reversed unless the page is mirrored: the printed row
    // then reads as the raster does. The gray lines stay as received. Lines
    // are halftoned a few at a time as they arrive, while they are still in
    // the cache; nothing is sent before the band has been read.
    const auto halftoneUpTo = [&, width = width, bytesPerLine = bytesPerLine, rowBytes = rowBytes](uint32_t end) {
      end = std::min(end, printableLimit);
      if (end <= halftoned) return;
      const GrayBand grayBand{band.get() + static_cast<std::size_t>(halftoned) * bytesPerLine,
                              bytesPerLine,
                              bytesPerLine,
                              width,
                              end - halftoned,
                              linesDone + halftoned,
                              mirror != 0};
      ditherGrayBand(grayBand, RowBand{rows.get() + static_cast<std::size_t>(halftoned) * rowBytes, rowBytes, reversal != 0},
                     method);
      halftoned = end;
    };
    while (gTotalLines < height) {
      uint8_t* slot = band.get() + static_cast<std::size_t>(linesInBand) * bytesPerLine;
      if (cupsRasterReadPixels(info->raster.get(), slot, bytesPerLine) == 0) {
        gTotalLines = 0;
        dataEnded = true;
        // The page ends before its last line: printed as far as it goes, the
        // job fails (unless the read was given up for a cancel).
        info->inputBroken = true;
        break;
      }
      ++linesInBand;
      ++gTotalLines;
      if (linesInBand % kHalftoneRun == 0) halftoneUpTo(linesInBand);
      if (linesInBand == bandCapacity) break;
    }
    if (!dataEnded && gTotalLines >= height) gTotalLines = 0;
    halftoneUpTo(linesInBand);
    const uint32_t printable = std::min(linesInBand, printableLimit);

    for (uint32_t k = 0; k < linesInBand; ++k) {
      // A cancelled job stops between whole commands; endPage then feeds the page out.
      if (cancelRequested()) return kStatusCancelled;
      const uint32_t j = linesDone + k;
      const uint8_t* gray = band.get() + static_cast<std::size_t>(k) * bytesPerLine;
      const uint8_t* row = rows.get() + static_cast<std::size_t>(k) * rowBytes;
      const ImagePoint blockStart{static_cast<int32_t>(j), 0};
      const ImagePoint blockEnd{static_cast<int32_t>(j + 1), static_cast<int32_t>(bytesPerLine)};
      if (gTIFF_OUTPUT) dataWriteTIFF(blockStart, blockEnd, gray, nullptr);
      if (k >= printable) continue;
      if (const StatusCode s = encodeRow(to.rows(), state, std::span<const uint8_t>(row, rowBytes), j); s != kStatusOk) {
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
