// Owning handles for the libcups objects every room opens: a raster stream
// and a parsed PPD, each closed exactly once when its handle goes.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <memory>

namespace vk208 {

struct RasterCloser {
  // Closes the stream only: the descriptor it reads or writes stays open.
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterHandle = std::unique_ptr<cups_raster_t, RasterCloser>;

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

}  // namespace vk208
