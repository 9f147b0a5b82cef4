#include "command/stream_render.h"

#include <algorithm>
#include <bit>

#include "command/protocol.h"

namespace vk208 {

namespace {

// One raster command as the page collects it: the bitmap size is known only
// when the page ends, since dots may reach past any size chosen earlier.
struct Placement {
  uint32_t x;  // dot of the data's first bit
  uint32_t y;
  std::span<const uint8_t> data;
  std::size_t offset;
};

// Dot position just past the last set bit of the data, 0 when none is set.
uint32_t dotExtent(std::span<const uint8_t> data) {
  for (std::size_t k = data.size(); k-- > 0;) {
    if (data[k] != 0) return static_cast<uint32_t>(k * 8 + 8 - std::countr_zero(data[k]));
  }
  return 0;
}

struct OutsideDots {
  uint64_t dots = 0;
  uint32_t rows = 0;
  uint32_t lastRow = UINT32_MAX;
  std::optional<Placement> first;
  uint32_t firstDot = 0;

  void add(const Placement& p, uint32_t dot, uint64_t count) {
    if (count == 0) return;
    if (!first) {
      first = p;
      firstDot = dot;
    }
    dots += count;
    if (p.y != lastRow) {
      ++rows;
      lastRow = p.y;
    }
  }
};

class PageBuilder {
 public:
  PageBuilder(RenderedStream& out, const StreamSetup& setup) : out_(out), setup_(setup) {}

  bool open() const { return open_; }

  void command(const DecodedCommand& c) {
    if (!open_) start(c.offset);
    switch (c.kind) {
      case CommandKind::LineFeed:
        y_ += c.value;
        fed_ += c.value;
        break;
      case CommandKind::LeftMargin:
        margin_ = c.value;
        break;
      case CommandKind::Raster:
        if (c.data.size() > protocol::kMaxRasterData) {
          out_.warnings.push_back({c.offset, "raster command carries " + std::to_string(c.data.size()) +
                                                 " bytes, more than the printer's " +
                                                 std::to_string(protocol::kMaxRasterData) + "-byte line buffer"});
        }
        placements_.push_back({margin_, y_, c.data, c.offset});
        break;
      default:
        break;
    }
  }

  void finish(bool byPageFeed, std::size_t endOffset) {
    if (!open_) start(endOffset);
    RenderedPage page;
    page.number = static_cast<uint32_t>(out_.pages.size() + 1);
    page.offset = offset_;
    page.rasterCommands = static_cast<uint32_t>(placements_.size());
    page.fedLines = fed_;
    page.endedByPageFeed = byPageFeed;
    const std::string name = "page " + std::to_string(page.number);

    uint32_t dotsRight = 0;
    uint32_t rowsDown = 0;
    for (const Placement& p : placements_) {
      if (const uint32_t extent = dotExtent(p.data); extent > 0) {
        dotsRight = std::max(dotsRight, p.x + extent);
        rowsDown = std::max(rowsDown, p.y + 1);
      }
    }
    if (setup_.mediaWidthBytes && *setup_.mediaWidthBytes > 0) {
      page.width = *setup_.mediaWidthBytes * 8;
    } else {
      page.width = dotsRight;
      if (!placements_.empty()) {
        out_.warnings.push_back({placements_.front().offset,
                                 name + ": raster data before any media width command; the page is drawn as wide as its dots"});
      }
    }
    bool lengthFixed = true;
    if (setup_.mediaLength && *setup_.mediaLength > 0) {
      page.height = *setup_.mediaLength;
    } else if (setup_.rollLength && *setup_.rollLength > 0 && *setup_.rollLength != protocol::kRollLengthEndless) {
      page.height = *setup_.rollLength;
    } else {
      page.height = std::max(rowsDown, fed_);
      lengthFixed = false;
    }
    page.width = std::max(page.width, 1u);
    page.height = std::max(page.height, 1u);
    page.bits.assign(static_cast<std::size_t>(page.rowBytes()) * page.height, 0);

    OutsideDots beyondWidth;
    OutsideDots beyondLength;
    for (const Placement& p : placements_) {
      if (p.y >= page.height) {
        uint64_t set = 0;
        for (const uint8_t b : p.data) set += static_cast<uint64_t>(std::popcount(b));
        beyondLength.add(p, p.x, set);
        continue;
      }
      uint8_t* row = page.bits.data() + static_cast<std::size_t>(p.y) * page.rowBytes();
      for (std::size_t k = 0; k < p.data.size(); ++k) {
        const uint8_t b = p.data[k];
        if (b == 0) continue;
        for (uint32_t bit = 0; bit < 8; ++bit) {
          if ((b & (0x80u >> bit)) == 0) continue;
          const uint64_t x = uint64_t{p.x} + k * 8 + bit;
          if (x >= page.width) {
            beyondWidth.add(p, static_cast<uint32_t>(x), 1);
            continue;
          }
          row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
          ++page.dots;
        }
      }
    }
    if (beyondWidth.first) {
      out_.warnings.push_back({beyondWidth.first->offset,
                               name + ": " + std::to_string(beyondWidth.dots) + " dots in " +
                                   std::to_string(beyondWidth.rows) + " rows fall beyond the media width of " +
                                   std::to_string(page.width) + " dots, the first at row " +
                                   std::to_string(beyondWidth.first->y) + ", dot " +
                                   std::to_string(beyondWidth.firstDot)});
    }
    if (beyondLength.first) {
      out_.warnings.push_back({beyondLength.first->offset,
                               name + ": " + std::to_string(beyondLength.dots) + " dots in " +
                                   std::to_string(beyondLength.rows) + " rows fall below the " +
                                   (lengthFixed ? "media length" : "page") + " of " +
                                   std::to_string(page.height) + " dot lines, the first at row " +
                                   std::to_string(beyondLength.first->y)});
    }
    if (!byPageFeed) {
      out_.warnings.push_back({offset_, name + ": the stream ends without a page feed"});
    }
    out_.pages.push_back(std::move(page));
    open_ = false;
  }

 private:
  void start(std::size_t offset) {
    open_ = true;
    offset_ = offset;
    // The band encoder assumes the margin at 0 at the top of every page.
    margin_ = 0;
    y_ = 0;
    fed_ = 0;
    placements_.clear();
  }

  RenderedStream& out_;
  const StreamSetup& setup_;
  bool open_ = false;
  std::size_t offset_ = 0;
  uint32_t margin_ = 0;
  uint32_t y_ = 0;
  uint32_t fed_ = 0;
  std::vector<Placement> placements_;
};

}  // namespace

RenderedStream renderStream(const DecodedStream& stream) {
  RenderedStream out;
  PageBuilder page(out, out.setup);
  for (const DecodedCommand& c : stream.commands) {
    switch (c.kind) {
      case CommandKind::TwoPly: out.setup.twoPly = c.value; break;
      case CommandKind::Density: out.setup.density = c.value; break;
      case CommandKind::FormFeedMode: out.setup.formFeedMode = c.value; break;
      case CommandKind::Perforated: out.setup.perforated = c.value; break;
      case CommandKind::MediaWidth: out.setup.mediaWidthBytes = c.value; break;
      case CommandKind::MediaLength: out.setup.mediaLength = c.value; break;
      case CommandKind::RollLength: out.setup.rollLength = c.value; break;
      case CommandKind::PageFeed: page.finish(true, c.offset); break;
      case CommandKind::LineFeed:
      case CommandKind::LeftMargin:
      case CommandKind::Raster: page.command(c); break;
      case CommandKind::NullRun:
      case CommandKind::Initialize:
      case CommandKind::Escp: break;
    }
  }
  if (page.open()) page.finish(false, 0);
  return out;
}

}  // namespace vk208
