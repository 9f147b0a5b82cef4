#include "app/ppd_geometry.h"

#include "base/cups_handles.h"

#include <cups/ppd.h>

#include <cmath>
#include <memory>

namespace vk208::app {
namespace {

// PPD numbers are single floats (591.36 reads as 591.35999): rounding to
// the nearest dot keeps 2464 from becoming 2463.
unsigned dots(double points) { return static_cast<unsigned>(std::lround(points * kDotsPerInch / 72.0)); }

}  // namespace

std::optional<ImageableArea> imageableArea(const std::string& ppd_path, const std::string& size_name) {
  // Each job opens its own copy: ppdPageSize rewrites the PPD's custom size
  // entry, so a shared one would be mutable state across job threads.
  PpdHandle ppd{ppdOpenFile(ppd_path.c_str())};
  if (!ppd) return std::nullopt;
  ppd_size_t* size = ppdPageSize(ppd.get(), size_name.c_str());
  if (!size || size->right <= size->left || size->top <= size->bottom) return std::nullopt;
  ImageableArea area;
  area.width = dots(double{size->right} - size->left);
  area.height = dots(double{size->top} - size->bottom);
  area.x0 = dots(size->left);
  area.y0 = dots(double{size->length} - size->top);
  area.sheet_width_pt = static_cast<unsigned>(std::lround(size->width));
  area.sheet_length_pt = static_cast<unsigned>(std::lround(size->length));
  return area;
}

}  // namespace vk208::app
