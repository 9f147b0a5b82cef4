/*
 * Feeds libcups a raster document from a descriptor, counting reads and bytes so that a clean end
 * can be told from damage.
 */
#include "app/raster_file.h"

#include "base/cups_handles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vk208::app {
namespace {

extern "C" ssize_t readRasterFile(void* context, unsigned char* bytes, size_t length) {
  RasterFile& f = *static_cast<RasterFile*>(context);
  // Counted outside the retry loop, so an interrupted read is still one request.
  ++f.requests;
  f.last_request = length;
  ssize_t n;
  do {
    n = ::read(f.fd, bytes, length);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  // After a first read of 3 bytes, the next one fills only sync[3].
  for (std::size_t k = 0; k < static_cast<std::size_t>(n) && f.delivered + k < f.sync.size(); ++k) {
    f.sync[f.delivered + k] = bytes[k];
  }
  f.delivered += static_cast<std::uint64_t>(n);
  return n;
}

}  // namespace

cups_raster_t* openRasterFile(RasterFile& file, int fd) {
  // A leftover delivered of 4 or more would keep sync from being filled.
  file = RasterFile{};
  file.fd = fd;
  // The sync word is the first thing libcups reads.
  cups_raster_t* raster = cupsRasterOpenIO(readRasterFile, &file, CUPS_RASTER_READ);
  if (!raster) return nullptr;
  std::uint32_t sync = 0;
  std::memcpy(&sync, file.sync.data(), sizeof sync);
  file.header_bytes = rasterHeaderBytes(sync);
  return raster;
}

}  // namespace vk208::app
