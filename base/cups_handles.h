// Owning handles for the libcups objects every room opens: a raster stream,
// a parsed PPD, an IPP message and an HTTP connection, each closed exactly
// once when its handle goes; and how many bytes libcups reads for a page
// header of a raster stream.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vk208 {

// The page header libcups reads for a sync word: the first version's is the
// short one, Apple raster's is its own 32 bytes; every other sync word has
// the full header.
inline constexpr std::size_t kAppleRasterHeaderBytes = 32;

constexpr std::size_t rasterHeaderBytes(std::uint32_t sync) {
  switch (sync) {
    case CUPS_RASTER_SYNCv1:
    case CUPS_RASTER_REVSYNCv1: return sizeof(cups_page_header_t);
    case CUPS_RASTER_SYNCapple:
    case CUPS_RASTER_REVSYNCapple: return kAppleRasterHeaderBytes;
    default: return sizeof(cups_page_header2_t);
  }
}

struct RasterCloser {
  // Closes the stream only: the descriptor it reads or writes stays open.
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterHandle = std::unique_ptr<cups_raster_t, RasterCloser>;

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppHandle = std::unique_ptr<ipp_t, IppDeleter>;

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using HttpHandle = std::unique_ptr<http_t, HttpCloser>;

}  // namespace vk208
