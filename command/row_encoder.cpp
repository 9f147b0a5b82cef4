#include "command/row_encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>

namespace vk208 {

namespace {

StatusCode linefeed(const RowDestinations& to, uint8_t lines) {
  cmdLinefeedSend(to.feeds, lines);
  return commandStatus();
}

StatusCode margin(const RowDestinations& to, int dots) {
  cmdLeftMarginSend(to.rows, dots);
  return commandStatus();
}

// Never longer than a segment, so the command is always built.
StatusCode raster(const RowDestinations& to, const uint8_t* data, int length) {
  if (length <= 0 || data == nullptr) return kStatusMissingArgument;
  (void)cmdRasterDCLSend(to.rows, data, static_cast<uint32_t>(length));
  return commandStatus();
}

StatusCode flushAdvance(const RowDestinations& to, RowEncoderState& state) {
  uint32_t pending = state.pendingAdvance;
  if (pending == 0) return kStatusOk;
  // Whole feeds of 255 first, then the remainder 1..255: never a feed of 0.
  const uint32_t rest = ((pending - 1) % 255) + 1;
  for (uint32_t k = (pending - rest) / 255; k > 0; --k) {
    if (const StatusCode s = linefeed(to, 255); s != kStatusOk) return s;
  }
  if (const StatusCode s = linefeed(to, static_cast<uint8_t>(rest)); s != kStatusOk) return s;
  state.pendingAdvance = 0;
  return kStatusOk;
}

// The encoding byte by byte, with the segment buffer of the printer's line
// size: rows longer than a segment drop their bytes beyond it until a split.
StatusCode encodeRowBytewise(const RowDestinations& to, RowEncoderState& state, std::span<const uint8_t> row, uint32_t line) {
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
      if (const StatusCode s = flushAdvance(to, state); s != kStatusOk) return s;
      if (n < state.margin || n - state.margin > kMarginTolerance) {
        if (const StatusCode s = margin(to, static_cast<int>(n * 8)); s != kStatusOk) return s;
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
        if (const StatusCode s = raster(to, segment.data(), static_cast<int>(fill)); s != kStatusOk) return s;
        fill = 0;
      }
      if (const StatusCode s = margin(to, static_cast<int>(n * 8)); s != kStatusOk) return s;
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
  if (started && fill > 0) return raster(to, segment.data(), static_cast<int>(fill));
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

StatusCode encodeRow(const RowDestinations& to, RowEncoderState& state, std::span<const uint8_t> row, uint32_t line) {
  const auto count = static_cast<uint32_t>(row.size());
  if (count > kSegmentBytes) return encodeRowBytewise(to, state, row, line);
  // A row that fits the segment buffer is sent in slices of itself: a
  // segment runs from its start to its last non-zero byte, zero gaps of up to
  // ten bytes inside it, and the bytes from a kept margin up to the first
  // non-zero byte are zero.
  const uint8_t* bytes = row.data();
  const uint32_t first = findByte(bytes, 0, count, false);
  if (first == count) return kStatusOk;
  if (const StatusCode s = flushAdvance(to, state); s != kStatusOk) return s;
  uint32_t start = state.margin;
  if (first < state.margin || first - state.margin > kMarginTolerance) {
    if (const StatusCode s = margin(to, static_cast<int>(first * 8)); s != kStatusOk) return s;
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
      if (const StatusCode s = raster(to, bytes + start, static_cast<int>(gap - start)); s != kStatusOk) return s;
      if (const StatusCode s = margin(to, static_cast<int>(next * 8)); s != kStatusOk) return s;
      state.margin = next;
      start = next;
    }
    end = next + 1;
  }
  return raster(to, bytes + start, static_cast<int>(end - start));
}

}  // namespace vk208
