// A spooled raster document as libcups reads it, on a read callback that
// sees the reads libcups asks for: only those tell a document that ends
// after its last page from one whose next page header is damaged or cut
// short (libcups' header read fails the same way for both).
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace vk208::app {

struct RasterFile {
  int fd = -1;
  std::uint64_t requests = 0;   // reads libcups asked for
  std::uint64_t delivered = 0;  // bytes handed to libcups
  std::size_t last_request = 0;
  std::array<unsigned char, 4> sync{};  // the first bytes handed over
  // The bytes of a page header for the document's sync word.
  std::size_t header_bytes = sizeof(cups_page_header2_t);

  struct Mark {
    std::uint64_t requests = 0;
    std::uint64_t delivered = 0;
  };
  Mark mark() const { return {requests, delivered}; }
  // After a header read that failed: true when the document simply ended.
  // libcups asks for a whole header, and takes a read of nothing for the
  // end, only when it holds no byte of the document; bytes it held (read
  // ahead of compressed lines) make it ask for less, or for nothing.
  bool endedCleanlySince(Mark before) const {
    return requests == before.requests + 1 && last_request == header_bytes && delivered == before.delivered;
  }
};

// Opens a raster stream on `file` (which must outlive it) reading `fd`;
// nothing when the document does not start with a raster sync word.
cups_raster_t* openRasterFile(RasterFile& file, int fd);

}  // namespace vk208::app
