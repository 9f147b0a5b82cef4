/*
 * Replays decoded commands as a printer would and draws each page as a bitmap. renderStream stores
 * setup values as they arrive and passes feeds, margins and raster data to addCommand, which only
 * collects placements. finishPage then chooses the page size, draws the placements and adds
 * warnings for what did not fit. Setup values last for the whole stream, while margin and row
 * start again at 0 on each page. Because drawing waits for the page end, the setup in force at
 * that moment applies to the whole page.
 */
#include "command/stream_render.h"

#include <algorithm>
#include <bit>

#include "command/protocol.h"

namespace vk208 {

namespace {

// One raster command of the page being collected.
struct Placement {
  uint32_t x;  // dot of the data's first bit
  uint64_t y;
  // A view into the bytes that were decoded, which must therefore still exist when the page is
  // finished.
  std::span<const uint8_t> data;
  std::size_t offset;
};

// Dot position just past the last set bit of the data, 0 when none is set.
uint32_t dotExtent(std::span<const uint8_t> data) {
  // The high bit is the leftmost dot, so the trailing zero bits of the last non-zero byte are
  // blank dots on its right. For 80 20, k is 1 and 0x20 has five trailing zeros: 8 + 8 - 5 = 11,
  // just past dot 10.
  for (std::size_t k = data.size(); k-- > 0;) {
    if (data[k] != 0) return static_cast<uint32_t>(k * 8 + 8 - std::countr_zero(data[k]));
  }
  return 0;
}

struct OutsideDots {
  uint64_t dots = 0;
  uint32_t rows = 0;
  uint64_t lastRow = UINT64_MAX;
  std::optional<Placement> first;
  uint64_t firstDot = 0;
};

void addOutside(OutsideDots& outside, const Placement& p, uint64_t dot, uint64_t dots) {
  if (dots == 0) return;
  if (!outside.first) {
    outside.first = p;
    outside.firstDot = dot;
  }
  outside.dots += dots;
  // Rows are counted by comparing with the previous one only. This works because y never decreases
  // within a page, so placements on the same row come one after another.
  if (p.y != outside.lastRow) {
    ++outside.rows;
    outside.lastRow = p.y;
  }
}

// The page being collected: the bitmap size is known only when the page
// ends, since dots may reach past any size chosen earlier.
struct PageState {
  bool open = false;
  std::size_t offset = 0;
  uint32_t margin = 0;
  uint64_t y = 0;
  uint64_t fed = 0;
  std::vector<Placement> placements;
};

void startPage(PageState& page, std::size_t offset) {
  page.open = true;
  page.offset = offset;
  // The band encoder assumes the margin at 0 at the top of every page.
  page.margin = 0;
  page.y = 0;
  page.fed = 0;
  page.placements.clear();
}

void addCommand(PageState& page, RenderedStream& out, const DecodedCommand& c) {
  // A page opens at its first feed, margin or raster command. Setup commands do not come through
  // here, so they never open one.
  if (!page.open) startPage(page, c.offset);
  switch (c.kind) {
    case CommandKind::LineFeed:
      page.y += c.value;
      page.fed += c.value;
      break;
    case CommandKind::LeftMargin:
      page.margin = c.value;
      break;
    case CommandKind::Raster:
      // Oversized data is only warned about; it is still placed and drawn in full.
      if (c.data.size() > protocol::kMaxRasterData) {
        out.warnings.push_back({c.offset, "raster command carries " + std::to_string(c.data.size()) +
                                              " bytes, more than the printer's " +
                                              std::to_string(protocol::kMaxRasterData) + "-byte line buffer"});
      }
      // Raster data moves neither the row nor the margin, so several raster commands can share a
      // row until the next line feed.
      page.placements.push_back({page.margin, page.y, c.data, c.offset});
      break;
    default:
      break;
  }
}

std::string count(uint64_t n, const char* unit) { return std::to_string(n) + " " + unit; }

void finishPage(PageState& state, RenderedStream& out, bool byPageFeed, bool malformed, std::size_t endOffset) {
  // A page feed with no page open still yields a page, an empty one that takes the page feed's own
  // offset.
  if (!state.open) startPage(state, endOffset);
  RenderedPage page;
  page.number = static_cast<uint32_t>(out.pages.size() + 1);
  page.offset = state.offset;
  page.rasterCommands = static_cast<uint32_t>(state.placements.size());
  page.fedLines = static_cast<uint32_t>(std::min<uint64_t>(state.fed, UINT32_MAX));
  page.endedByPageFeed = byPageFeed;
  const std::string name = "page " + std::to_string(page.number);

  uint64_t dotsRight = 0;
  uint64_t rowsDown = 0;
  // Finds how far the set dots reach. Placements of zero bytes alone do not widen or lengthen the
  // page.
  for (const Placement& p : state.placements) {
    if (const uint32_t extent = dotExtent(p.data); extent > 0) {
      dotsRight = std::max<uint64_t>(dotsRight, uint64_t{p.x} + extent);
      rowsDown = std::max(rowsDown, p.y + 1);
    }
  }
  const StreamSetup& setup = out.setup;
  uint64_t width = 0;
  if (setup.mediaWidthBytes && *setup.mediaWidthBytes > 0) {
    width = uint64_t{*setup.mediaWidthBytes} * 8;
  } else {
    width = dotsRight;
    if (!state.placements.empty()) {
      out.warnings.push_back({state.placements.front().offset,
                              name + ": raster data before any media width command; the page is drawn as wide as its dots"});
    }
  }
  bool lengthFixed = true;
  uint64_t height = 0;
  // A cut-sheet length wins over a roll length, and 0 counts as not set. With neither, or with an
  // endless roll, the page is as long as its dots or feeds need.
  if (setup.mediaLength && *setup.mediaLength > 0) {
    height = *setup.mediaLength;
  } else if (setup.rollLength && *setup.rollLength > 0 && *setup.rollLength != protocol::kRollLengthEndless) {
    height = *setup.rollLength;
  } else {
    height = std::max(rowsDown, state.fed);
    lengthFixed = false;
  }
  // At least one dot by one line, so an empty page still has a bitmap. The upper bound matters
  // when no media width is set: a margin of 65535 plus long raster data can pass 524280 dots, and
  // the excess is then reported as outside.
  width = std::clamp<uint64_t>(width, 1, kMaxRenderedWidth);
  height = std::max<uint64_t>(height, 1);
  const uint64_t rowBytes = (width + 7) / 8;
  if (rowBytes * height > kMaxRenderedBytes) {
    // Rounds down to whole rows. Even the widest row, 65535 bytes, leaves 1024 lines, so the
    // height cannot become 0 here.
    height = kMaxRenderedBytes / rowBytes;
    out.warnings.push_back({state.offset, name + ": cut off after " + count(height, "dot lines") +
                                              ", the most a rendered page holds"});
    // The page now ends at the cut and not at the media length, which changes the wording of the
    // warning below.
    lengthFixed = false;
  }
  page.width = static_cast<uint32_t>(width);
  page.height = static_cast<uint32_t>(height);
  page.bits.assign(static_cast<std::size_t>(rowBytes * height), 0);

  OutsideDots beyondWidth;
  OutsideDots beyondLength;
  for (const Placement& p : state.placements) {
    // The whole placement is below the page, so its dots are counted by bits without being drawn.
    // They count only here, even those that are also past the width.
    if (p.y >= page.height) {
      uint64_t set = 0;
      for (const uint8_t b : p.data) set += static_cast<uint64_t>(std::popcount(b));
      addOutside(beyondLength, p, p.x, set);
      continue;
    }
    uint8_t* row = page.bits.data() + static_cast<std::size_t>(p.y * rowBytes);
    for (std::size_t k = 0; k < p.data.size(); ++k) {
      const uint8_t b = p.data[k];
      if (b == 0) continue;
      for (uint32_t bit = 0; bit < 8; ++bit) {
        if ((b & (0x80u >> bit)) == 0) continue;
        const uint64_t x = uint64_t{p.x} + k * 8 + bit;
        if (x >= page.width) {
          addOutside(beyondWidth, p, x, 1);
          continue;
        }
        // Combining with OR keeps dots that an earlier raster command put in the same byte.
        row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
        ++page.dots;
      }
    }
  }
  if (beyondWidth.first) {
    out.warnings.push_back({beyondWidth.first->offset,
                            name + ": " + count(beyondWidth.dots, "dots") + " in " + count(beyondWidth.rows, "rows") +
                                " fall beyond the media width of " + count(page.width, "dots") +
                                ", the first at row " + std::to_string(beyondWidth.first->y) + ", dot " +
                                std::to_string(beyondWidth.firstDot)});
  }
  if (beyondLength.first) {
    out.warnings.push_back({beyondLength.first->offset,
                            name + ": " + count(beyondLength.dots, "dots") + " in " + count(beyondLength.rows, "rows") +
                                " fall below the " + (lengthFixed ? "media length" : "page end") + " of " +
                                count(page.height, "dot lines") + ", the first at row " +
                                std::to_string(beyondLength.first->y)});
  }
  // After a malformed command the missing page feed is expected, and the decoder's error already
  // explains it.
  if (!byPageFeed && !malformed) out.warnings.push_back({state.offset, name + ": the stream ends without a page feed"});
  out.pages.push_back(std::move(page));
  // The next feed, margin or raster command then starts a fresh page.
  state.open = false;
}

}  // namespace

RenderedStream renderStream(const DecodedStream& stream) {
  RenderedStream out;
  PageState page;
  for (const DecodedCommand& c : stream.commands) {
    switch (c.kind) {
      case CommandKind::TwoPly: out.setup.twoPly = c.value; break;
      case CommandKind::Density: out.setup.density = c.value; break;
      case CommandKind::FormFeedMode: out.setup.formFeedMode = c.value; break;
      case CommandKind::Perforated: out.setup.perforated = c.value; break;
      case CommandKind::MediaWidth: out.setup.mediaWidthBytes = c.value; break;
      case CommandKind::MediaLength: out.setup.mediaLength = c.value; break;
      case CommandKind::RollLength: out.setup.rollLength = c.value; break;
      case CommandKind::PageFeed: finishPage(page, out, true, false, c.offset); break;
      case CommandKind::LineFeed:
      case CommandKind::LeftMargin:
      case CommandKind::Raster: addCommand(page, out, c); break;
      case CommandKind::NullRun:
      case CommandKind::Initialize:
      case CommandKind::Escp: break;
    }
  }
  // Feeds or dots after the last page feed still make a page. The offset 0 is not used, since the
  // page is already open.
  if (page.open) finishPage(page, out, false, stream.error.has_value(), 0);
  return out;
}

}  // namespace vk208
