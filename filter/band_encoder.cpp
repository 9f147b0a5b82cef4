#include "filter/band_encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "command/framing.h"
#include "base/alloc.h"
#include "filter/cancel.h"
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

// The encoding byte by byte, with the segment buffer of the printer's line
// size: rows longer than a segment drop their bytes beyond it until a split.
StatusCode encodeRowBytewise(JobCxt* jobCxt, RowEncoderState& state, std::span<const uint8_t> row, uint32_t line) {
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

// Index of the first byte in [from, size) that is zero (`wantZero`) or not
// zero, or size when there is none; sixteen bytes per test.
uint32_t findByte(const uint8_t* row, uint32_t from, uint32_t size, bool wantZero) {
  uint32_t n = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const unsigned flip = wantZero ? 0U : 0xFFFFU;
  for (; n + 16 <= size; n += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + n));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ flip;
    if (hits != 0) return n + static_cast<uint32_t>(__builtin_ctz(hits));
  }
#endif
  for (; n < size; ++n) {
    if ((row[n] == 0) == wantZero) return n;
  }
  return size;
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
  const auto count = static_cast<uint32_t>(row.size());
  if (count > kSegmentBytes) return encodeRowBytewise(jobCxt, state, row, line);
  // A row that fits the segment buffer is sent in slices of itself: a
  // segment runs from its start to its last non-zero byte, zero gaps of up to
  // ten bytes inside it, and the bytes from a kept margin up to the first
  // non-zero byte are zero.
  const uint8_t* bytes = row.data();
  const uint32_t first = findByte(bytes, 0, count, false);
  if (first == count) return kStatusOk;
  if (const StatusCode s = flushAdvance(jobCxt, state); s != kStatusOk) return s;
  uint32_t start = state.margin;
  if (first < state.margin || first - state.margin > kMarginTolerance) {
    if (const StatusCode s = cmdMargin(jobCxt, static_cast<int>(first * 8)); s != kStatusOk) return s;
    state.margin = first;
    start = first;
  }
  uint32_t end = first + 1;  // one past the last non-zero byte of the segment
  while (end < count) {
    const uint32_t gap = findByte(bytes, end, count, true);
    if (gap == count) {
      end = count;
      break;
    }
    const uint32_t next = findByte(bytes, gap, count, false);
    if (next == count) {
      end = gap;
      break;
    }
    // The first line of a page is never split: its gaps go out as data.
    if (line != 0 && next - gap >= kSplitGap) {
      if (const StatusCode s = cmdRaster(jobCxt, bytes + start, static_cast<int>(gap - start)); s != kStatusOk) return s;
      if (const StatusCode s = cmdMargin(jobCxt, static_cast<int>(next * 8)); s != kStatusOk) return s;
      state.margin = next;
      start = next;
    }
    end = next + 1;
  }
  return cmdRaster(jobCxt, bytes + start, static_cast<int>(end - start));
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
