// Page geometry from the printer's PPD: which dots of a sheet the filter is
// handed, exactly as the CUPS chain crops a page to the PPD's imageable area,
// so that a page arriving through IPP reaches the filter as the same pixels.
#pragma once

#include <optional>
#include <string>

#include "base/paper.h"

namespace vk208::app {

// Where the imageable area sits on the sheet, in 300 dpi dots from the
// sheet's top-left corner, and the sheet itself in points.
struct ImageableArea {
  unsigned x0 = 0;
  unsigned y0 = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned sheet_width_pt = 0;
  unsigned sheet_length_pt = 0;
};

// The imageable area of a PPD page size name ("Letter", "RollA4",
// "Custom.300x400"), rounded as Ghostscript's CUPS raster device rounds it.
// Nothing when the PPD cannot be read or does not know the size.
std::optional<ImageableArea> imageableArea(const std::string& ppd_path, const std::string& size_name);

}  // namespace vk208::app
