#include "app/raster_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vk208::app {
namespace {

// The first version's header is the short one, Apple raster's its own 32
// bytes; every other sync word has the full header.
constexpr std::size_t kAppleHeaderBytes = 32;

std::size_t headerBytesOf(std::uint32_t sync) {
  switch (sync) {
    case CUPS_RASTER_SYNCv1:
    case CUPS_RASTER_REVSYNCv1: return sizeof(cups_page_header_t);
    case CUPS_RASTER_SYNCapple:
    case CUPS_RASTER_REVSYNCapple: return kAppleHeaderBytes;
    default: return sizeof(cups_page_header2_t);
  }
}

extern "C" ssize_t readRasterFile(void* context, unsigned char* bytes, size_t length) {
  RasterFile& f = *static_cast<RasterFile*>(context);
  ++f.requests;
  f.last_request = length;
  ssize_t n;
  do {
    n = ::read(f.fd, bytes, length);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  for (std::size_t k = 0; k < static_cast<std::size_t>(n) && f.delivered + k < f.sync.size(); ++k) {
    f.sync[f.delivered + k] = bytes[k];
  }
  f.delivered += static_cast<std::uint64_t>(n);
  return n;
}

}  // namespace

cups_raster_t* openRasterFile(RasterFile& file, int fd) {
  file = RasterFile{};
  file.fd = fd;
  // The sync word is the first thing libcups reads.
  cups_raster_t* raster = cupsRasterOpenIO(readRasterFile, &file, CUPS_RASTER_READ);
  if (!raster) return nullptr;
  std::uint32_t sync = 0;
  std::memcpy(&sync, file.sync.data(), sizeof sync);
  file.header_bytes = headerBytesOf(sync);
  return raster;
}

}  // namespace vk208::app
