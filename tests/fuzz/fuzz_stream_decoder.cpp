// Fuzz target: arbitrary bytes as a printer command stream, through the
// decoder, the command listing and the page renderer that the preview tool
// and the tests read streams with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "command/protocol.h"
#include "command/stream_decoder.h"
#include "command/stream_render.h"

namespace {

using vk208::CommandKind;
namespace protocol = vk208::protocol;

// Offset just past the command, from the lengths of the command language.
std::size_t commandEnd(const vk208::DecodedCommand& c, const uint8_t* stream) {
  switch (c.kind) {
    case CommandKind::NullRun: return c.offset + c.value;
    case CommandKind::Initialize: return c.offset + protocol::kInitializeLength;
    case CommandKind::Escp: return c.offset + protocol::kEscpLength;
    case CommandKind::PageFeed: return c.offset + protocol::kPageFeedLength;
    case CommandKind::LineFeed: return c.offset + protocol::kLineFeedLength;
    case CommandKind::LeftMargin: return c.offset + protocol::kLeftMarginLength;
    case CommandKind::Raster:
      if (c.data.size() != c.value) std::abort();
      if (c.data.data() != stream + c.offset + protocol::kRasterHeaderLength) std::abort();
      return c.offset + protocol::kRasterHeaderLength + c.value;
    case CommandKind::TwoPly: return c.offset + protocol::kTwoPlyLength;
    case CommandKind::Density: return c.offset + protocol::kDensityLength;
    case CommandKind::FormFeedMode: return c.offset + protocol::kFormFeedModeLength;
    case CommandKind::Perforated: return c.offset + protocol::kPerforatedLength;
    case CommandKind::MediaWidth: return c.offset + protocol::kMediaWidthLength;
    case CommandKind::MediaLength: return c.offset + protocol::kMediaLengthLength;
    case CommandKind::RollLength: return c.offset + protocol::kRollLengthLength;
  }
  std::abort();
}

// The renderer keeps every page's bitmap, up to kMaxRenderedBytes each,
// so a few bytes of page feeds after a wide, long media setup ask for
// gigabytes: more than a fuzzer may take. An upper bound of what the pages
// can need, from the largest sizes anywhere in the stream; streams above
// the budget are decoded but not rendered.
constexpr uint64_t kRenderBudgetBytes = uint64_t{64} << 20;

uint64_t renderBound(const vk208::DecodedStream& stream) {
  uint64_t widthBytes = 0, margin = 0, length = 0, fed = 1, pages = 1;
  for (const vk208::DecodedCommand& c : stream.commands) {
    switch (c.kind) {
      case CommandKind::MediaWidth: widthBytes = std::max<uint64_t>(widthBytes, c.value); break;
      case CommandKind::MediaLength:
      case CommandKind::RollLength: length = std::max<uint64_t>(length, c.value); break;
      case CommandKind::LineFeed: fed += c.value; break;
      case CommandKind::PageFeed: ++pages; break;
      case CommandKind::LeftMargin: margin = std::max<uint64_t>(margin, c.value); break;
      case CommandKind::Raster: widthBytes = std::max<uint64_t>(widthBytes, margin / 8 + 1 + c.value); break;
      default: break;
    }
  }
  const uint64_t page = std::min<uint64_t>(vk208::kMaxRenderedBytes, (widthBytes + 1) * std::max(length, fed));
  return pages * page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const vk208::DecodedStream decoded = vk208::decodeStream(bytes);

  // The decoder's contract: the commands tile the stream from its first
  // byte, each starting where the one before ended, raster data viewing the
  // stream itself; decoding stops only at the end or at the error.
  std::size_t next = 0;
  for (const vk208::DecodedCommand& c : decoded.commands) {
    if (c.offset != next) std::abort();
    next = commandEnd(c, data);
    if (next > size) std::abort();
    if (vk208::formatCommand(c).empty()) std::abort();
  }
  if (decoded.error ? decoded.error->offset != next : next != size) std::abort();

  if (renderBound(decoded) > kRenderBudgetBytes) return 0;
  const vk208::RenderedStream rendered = vk208::renderStream(decoded);
  for (const vk208::RenderedPage& page : rendered.pages) {
    if (page.bits.size() != static_cast<std::size_t>(page.rowBytes()) * page.height) std::abort();
  }
  return 0;
}
