// A client's PWG or Apple raster read as it arrives, each line decoded once,
// straight into the imageable area's crop of it (inverted where the page is
// gray): a run is one wide store, a group of identical lines is decoded once.
// The filter gets the lines uncompressed and only halftones them, on another
// core than the decoding: libcups' own decoding, in the filter or in the app,
// takes a call per byte and a copy per pixel. Pages, lines and pixels come
// out as libcups 2.4 reads them from the client's stream, damaged streams
// included (a run longer than its line ends at the line, 128 clears the rest
// of the line, a group of lines longer than its page ends at the page), so
// the filter prints the very pixels libcups would have given it.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <sys/types.h>
#include <vector>

namespace vk208::app {

// A document's bytes through a buffer; its reader may block for more.
class ByteSource {
 public:
  // Reads up to `size` bytes into `to`: how many, 0 at the document's end.
  using Read = std::function<ssize_t(unsigned char* to, std::size_t size)>;
  // Large enough for any page header and any run.
  static constexpr std::size_t kBuffer = 256 * 1024;

  explicit ByteSource(Read read) : read_(std::move(read)), buffer_(kBuffer) {}

  // The next `size` bytes (at most kBuffer), or fewer when the document ends
  // sooner; they stay until skipped.
  std::span<const unsigned char> peek(std::size_t size) {
    if (end_ - pos_ >= size) return {buffer_.data() + pos_, size};
    return peekMore(size);
  }
  void skip(std::size_t size) { pos_ += size; }
  // The next byte, or -1 at the document's end.
  int next() { return pos_ < end_ ? buffer_[pos_++] : refillNext(); }
  // What is buffered, without reading more.
  std::span<const unsigned char> buffered() const { return {buffer_.data() + pos_, end_ - pos_}; }
  // Forgets what is buffered: the reader starts over.
  void restart() { pos_ = end_ = 0; }

 private:
  bool fill();
  int refillNext();
  std::span<const unsigned char> peekMore(std::size_t size);

  Read read_;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// An enumerated field of a page header as the stream's bytes hold it: a
// client may put any value there, which is not one of the enumeration's.
template <typename Enum>
std::uint32_t rawField(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(std::uint32_t));
  std::uint32_t value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// How a raster stream is written, from its sync word.
struct RasterFormat {
  std::uint32_t sync = 0;  // as the host reads the first four bytes
  bool compressed = false;
  bool swapped = false;
  bool apple = false;
  std::size_t header_bytes = 0;
};

// Reads the sync word (and Apple raster's file header); nothing when the
// document does not start as a raster libcups reads.
std::optional<RasterFormat> readRasterStart(ByteSource& in);

enum class HeaderRead { kPage, kEnded, kDamaged };
// Reads the next page header as libcups reads and accepts it: kEnded when
// the document ends where the header would start, kDamaged when it is cut
// short or libcups would refuse it.
HeaderRead readPageHeader(ByteSource& in, const RasterFormat& format, cups_page_header2_t& header);

// The part of a source page the filter gets: its line is columns
// [x0, x0 + width) and its page lines [y0, y0 + height) of the source, white
// where the source has none.
struct PageCrop {
  unsigned x0 = 0;
  unsigned width = 0;
  unsigned y0 = 0;
  unsigned height = 0;
  bool invert = false;  // the source is gray (255 = white); the filter takes 0 = no dot
};

// One page of 8-bit one-colour lines being read (its header checked).
struct PageRead {
  RasterFormat format;
  unsigned source_width = 0;
  unsigned source_height = 0;
  std::uint8_t clear = 0;  // what run code 128 leaves in the source
  PageCrop crop;
  unsigned lines_read = 0;     // source lines read whole
  unsigned lines_written = 0;  // the filter's lines given
  bool cut = false;            // the document ended inside a line
  // The crop of the group of lines last read, and room after it for whole
  // wide stores.
  std::vector<unsigned char> line;
};
PageRead startPage(const RasterFormat& format, const cups_page_header2_t& header, const PageCrop& crop);

// The filter's line of the group last read.
inline std::span<const unsigned char> croppedLine(const PageRead& page) {
  return {page.line.data(), page.crop.width};
}

// Reads the page's next group of identical lines into page.line; `kept` is
// how many of the filter's lines it gives (0 where it is outside the crop).
// False once the page's lines are all read, or when the document ends inside
// the group (page.cut): the group then gives nothing.
bool readLineGroup(ByteSource& in, PageRead& page, unsigned& kept);

// The white lines the filter's page still needs after the source's last.
inline unsigned whiteLinesLeft(const PageRead& page) {
  return page.lines_written < page.crop.height ? page.crop.height - page.lines_written : 0;
}

}  // namespace vk208::app
