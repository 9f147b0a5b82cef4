// Which images papplJobFilterImage can place on a Letter page of this
// printer (300 dpi, its margins), against the arithmetic that would crash
// PAPPL: a size of less than a dot, offsets past an int.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "app/image_placement.h"

namespace vk208::app {
namespace {

struct PlacementCase {
  const char* name;
  int width, height, ppi;
  pappl_scaling_t scaling;
  bool margins;
  const char* problem;  // a word of the reason, or nullptr when it can be placed
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class ImagePlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ImagePlacementTest, RefusesWhatPapplCannotPlace) {
  const PlacementCase& c = GetParam();
  pappl_pr_options_t o;
  std::memset(&o, 0, sizeof o);
  o.header.cupsWidth = 2550;
  o.header.cupsHeight = 3300;
  o.printer_resolution[0] = o.printer_resolution[1] = 300;
  o.print_scaling = c.scaling;
  o.orientation_requested = IPP_ORIENT_NONE;
  if (c.margins) {
    o.media.left_margin = o.media.right_margin = 729;  // the driver's, hundredths of a mm
    o.media.bottom_margin = o.media.top_margin = 1764;
  }
  const std::string problem = imageProblem(o, c.width, c.height, c.ppi);
  if (!c.problem) {
    EXPECT_EQ(problem, "");
  } else {
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Letter, ImagePlacementTest,
    ::testing::Values(
        PlacementCase{"thin_fitted", 16384, 8, 0, PAPPL_SCALING_AUTO, true, nullptr},
        PlacementCase{"line_fitted", 16384, 1, 0, PAPPL_SCALING_AUTO, true, "less than one dot"},
        PlacementCase{"column_fitted", 1, 16384, 0, PAPPL_SCALING_FIT, true, "less than one dot"},
        PlacementCase{"page_at_its_resolution", 2400, 3000, 300, PAPPL_SCALING_AUTO, true, nullptr},
        PlacementCase{"large_at_10_ppi_fitted", 16384, 16384, 10, PAPPL_SCALING_AUTO, true, nullptr},
        PlacementCase{"4096_at_10_ppi_unscaled", 4096, 4096, 10, PAPPL_SCALING_NONE, true, nullptr},
        PlacementCase{"16384_at_10_ppi_unscaled", 16384, 16384, 10, PAPPL_SCALING_NONE, true, "1638x1638 inches"},
        PlacementCase{"pixel_at_600_ppi_unscaled", 1, 1, 600, PAPPL_SCALING_NONE, true, "less than one dot"},
        PlacementCase{"unknown_resolution_unscaled_is_200_ppi", 1, 1, 0, PAPPL_SCALING_NONE, true, nullptr},
        PlacementCase{"line_filling_the_sheet", 16384, 1, 0, PAPPL_SCALING_FILL, false, "more than the printer"},
        PlacementCase{"auto_without_margins_fills", 16384, 1, 0, PAPPL_SCALING_AUTO, false, "more than the printer"}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace vk208::app
