/*
 * Works out where an image would land on the page and refuses it if a printed side comes to zero
 * dots or a value on the way exceeds an int. One pass goes from printable area to orientation,
 * scaling, printed size and offsets, keeping the largest value met. Integer division truncates at
 * each step, so the order of the operations affects the answer.
 */
#include "app/image_placement.h"

#include <algorithm>
#include <limits>

namespace vk208::app {

std::string imageProblem(const pappl_pr_options_t& o, std::int64_t width, std::int64_t height, std::int64_t ppi) {
  pappl_scaling_t scaling = o.print_scaling;
  const std::int64_t xres = o.printer_resolution[0];
  const std::int64_t yres = o.printer_resolution[1];
  std::int64_t ileft = 0;
  std::int64_t itop = 0;
  std::int64_t iwidth = o.header.cupsWidth;
  std::int64_t iheight = o.header.cupsHeight;
  if (scaling != PAPPL_SCALING_FILL) {
    ileft = o.media.left_margin * xres / 2540;
    itop = o.media.top_margin * yres / 2540;
    iwidth -= (o.media.left_margin + o.media.right_margin) * xres / 2540;
    iheight -= (o.media.bottom_margin + o.media.top_margin) * yres / 2540;
  }
  if (iwidth <= 0 || iheight <= 0) return {};  // PAPPL refuses the page itself
  ipp_orient_t orientation = o.orientation_requested;
  if (orientation == IPP_ORIENT_NONE) {
    orientation = width > height && o.header.cupsWidth < o.header.cupsHeight ? IPP_ORIENT_LANDSCAPE
                                                                              : IPP_ORIENT_PORTRAIT;
  }
  const bool turned = orientation == IPP_ORIENT_LANDSCAPE || orientation == IPP_ORIENT_REVERSE_LANDSCAPE;
  const std::int64_t across = turned ? height : width;  // image pixels across the page
  const std::int64_t down = turned ? width : height;
  if (scaling == PAPPL_SCALING_AUTO || scaling == PAPPL_SCALING_AUTO_FIT) {
    // An unknown resolution counts as too large: the image is then scaled to the area, and ppi is
    // not divided by.
    const bool larger = ppi <= 0 || across * xres / ppi > iwidth || down * yres / ppi > iheight;
    const bool no_margins = o.media.bottom_margin == 0 && o.media.left_margin == 0 && o.media.right_margin == 0 &&
                            o.media.top_margin == 0;
    if (!larger) scaling = PAPPL_SCALING_NONE;
    else scaling = scaling == PAPPL_SCALING_AUTO && no_margins ? PAPPL_SCALING_FILL : PAPPL_SCALING_FIT;
  } else if (scaling == PAPPL_SCALING_NONE && ppi <= 0) {
    ppi = 200;
  }
  std::int64_t xsize = 0;
  std::int64_t ysize = 0;
  std::int64_t largest = 0;  // of PAPPL's intermediate values
  if (scaling == PAPPL_SCALING_NONE) {
    largest = std::max(across * xres, down * yres);
    xsize = across * xres / ppi;
    ysize = down * yres / ppi;
  } else {
    xsize = iwidth;
    largest = xsize * down;
    // Width and height must be positive, since both are divisors here. Fitting 16384x1 to a
    // 1028x1384 area turns it to 1 across and 16384 down; the height is cut to 1384 and the width
    // becomes 1384 / 16384 = 0, refused below.
    ysize = xsize * down / across;
    if ((ysize > iheight && scaling == PAPPL_SCALING_FIT) || (ysize < iheight && scaling == PAPPL_SCALING_FILL)) {
      ysize = iheight;
      largest = std::max(largest, ysize * across);
      xsize = ysize * across / down;
    }
  }
  if (xsize <= 0 || ysize <= 0) return "on this page it would print less than one dot wide or high";
  const std::int64_t xstart = ileft + (iwidth - xsize) / 2;
  const std::int64_t ystart = itop + (iheight - ysize) / 2;
  // The starts are negative only when the image overhangs the area, so only then do these products
  // count. With 16384 pixels across, 491520 dots wide and a start of -245160, the product is about
  // 4.0 billion, beyond an int.
  largest = std::max({largest, xsize, ysize, -xstart * (across % xsize), -ystart * (down % ysize)});
  if (largest > std::numeric_limits<int>::max()) {
    if (scaling != PAPPL_SCALING_NONE) return "scaled to this page it is more than the printer can place";
    return "at " + std::to_string(ppi) + " pixels per inch it would print " + std::to_string(xsize / xres) + "x" +
           std::to_string(ysize / yres) + " inches, more than the printer can place on a page";
  }
  return {};
}

}  // namespace vk208::app
