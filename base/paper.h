// The printer's paper, written down once: every page size of its PPD with
// its IPP name, paper kind, dimensions and imageable area; the sheet each
// one prints on (the line width and sheet length the printer is told); the
// paper kinds with their IPP media types; and the custom size range. The
// filter, its job setup and the Printer Application read these tables, and
// a test holds them against the PPD.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vk208 {

// The printer's one resolution, across and down the paper: every length in
// dots below, in the job setup and in a page's raster is at this resolution.
inline constexpr unsigned kDotsPerInch = 300;

// The paper kind of a job, as its settings record carries it.
enum PaperSizeType : int {
  kPaperInfinite = 0,
  kPaperCut = 1,
  kPaperRoll = 2,
  kPaperPerforated = 3,
  kPaperRetract = 4,
  kPaperCustom = 5,
};

// A sheet as the printer's job setup describes it. Media names are matched
// against mediaMatch in the order of kSheets, first match wins.
struct Sheet {
  std::string_view name;        // the page-size name of the job settings
  std::string_view mediaMatch;  // a media name containing this prints on the sheet
  uint32_t lineDots;            // the printable line, before rounding up to bytes
  uint32_t lengthLines;         // the cut-sheet length in dot lines; 0: the page's own height
  bool endless;                 // on a roll, the roll has no end
};

inline constexpr std::string_view kContinuousPaper = "ContinuousLetter";

// Letter, Legal, continuous and custom paper share the 8.24-inch printable
// line; A4 is 8.02 inches.
inline constexpr std::array<Sheet, 5> kSheets{{
    {"Infinite", kContinuousPaper, 2471, 0, true},
    {"Letter", "Letter", 2471, 3200, false},
    {"Custom", "Custom", 2471, 0, false},
    {"Legal", "Legal", 2471, 4100, false},
    {"A4", "A4", 2407, 3300, false},
}};
// A media name that matches no sheet prints on this one.
inline constexpr std::string_view kDefaultSheet = "Letter";

// The sheet of that page-size name; null for any other name.
constexpr const Sheet* sheetNamed(std::string_view name) {
  for (const Sheet& sheet : kSheets) {
    if (sheet.name == name) return &sheet;
  }
  return nullptr;
}

// A paper kind as IPP names it (media-type) and as the PPD's page size
// names begin (cut sheets and continuous paper have no prefix).
struct PaperKindName {
  PaperSizeType kind;
  std::string_view ippMediaType;
  std::string_view ppdPrefix;
};
inline constexpr std::array<PaperKindName, 5> kPaperKinds{{
    {kPaperCut, "stationery", ""},
    {kPaperRoll, "roll", "Roll"},
    {kPaperPerforated, "perforated-roll", "Perf"},
    {kPaperInfinite, "continuous", ""},
    {kPaperRetract, "retract", "Retract"},
}};

// One page size of the PPD. Lengths in hundredths of a point, so that the
// PPD's 591.36 is exact.
struct PaperSize {
  std::string_view ppdName;  // the PageSize choice
  std::string_view ippName;  // the PWG media name of the sheet
  PaperSizeType kind;
  std::string_view sheet;    // the Sheet it prints on
  uint32_t width;            // PaperDimension
  uint32_t length;
  uint32_t left;             // ImageableArea, from the sheet's bottom-left corner
  uint32_t bottom;
  uint32_t right;
  uint32_t top;
};

inline constexpr std::string_view kLetterIpp = "na_letter_8.5x11in";
inline constexpr std::string_view kA4Ipp = "iso_a4_210x297mm";
inline constexpr std::string_view kLegalIpp = "na_legal_8.5x14in";

// Sheets fed by a tractor lose 24 points (Letter, Legal) or 50 (A4) at the
// bottom edge; continuous and retract paper are printable to the edge. The
// right 20.64 points of a Letter-wide sheet (19 of A4) lie beyond the line.
inline constexpr std::array<PaperSize, 13> kPaperSizes{{
    {"Letter", kLetterIpp, kPaperCut, "Letter", 61200, 79200, 0, 2400, 59136, 79200},
    {"A4", kA4Ipp, kPaperCut, "A4", 59500, 84200, 0, 5000, 57600, 84200},
    {"Legal", kLegalIpp, kPaperCut, "Legal", 61200, 100800, 0, 2400, 59136, 100800},
    {kContinuousPaper, kLetterIpp, kPaperInfinite, "Infinite", 61200, 79200, 0, 0, 59136, 79200},
    {"RollLetter", kLetterIpp, kPaperRoll, "Letter", 61200, 79200, 0, 2400, 59136, 79200},
    {"RollA4", kA4Ipp, kPaperRoll, "A4", 59500, 84200, 0, 5000, 57600, 84200},
    {"RollLegal", kLegalIpp, kPaperRoll, "Legal", 61200, 100800, 0, 2400, 59136, 100800},
    {"PerfLetter", kLetterIpp, kPaperPerforated, "Letter", 61200, 79200, 0, 2400, 59136, 79200},
    {"PerfA4", kA4Ipp, kPaperPerforated, "A4", 59500, 84200, 0, 5000, 57600, 84200},
    {"PerfLegal", kLegalIpp, kPaperPerforated, "Legal", 61200, 100800, 0, 2400, 59136, 100800},
    {"RetractLetter", kLetterIpp, kPaperRetract, "Letter", 61200, 79200, 0, 0, 59136, 79200},
    {"RetractA4", kA4Ipp, kPaperRetract, "A4", 59500, 84200, 0, 0, 57600, 84200},
    {"RetractLegal", kLegalIpp, kPaperRetract, "Legal", 61200, 100800, 0, 0, 59136, 100800},
}};
// The PPD's default page size.
inline constexpr const PaperSize& kDefaultPaper = kPaperSizes[0];

// The page size of that IPP name and paper kind; null when the PPD has none.
constexpr const PaperSize* paperSizeFor(std::string_view ippName, PaperSizeType kind) {
  for (const PaperSize& size : kPaperSizes) {
    if (size.ippName == ippName && size.kind == kind) return &size;
  }
  return nullptr;
}

// Custom sizes ("Custom.WxH", in points) are fed as continuous paper, from
// one inch square up to the widest sheet and a 200-inch length.
inline constexpr std::string_view kCustomPrefix = "Custom.";
inline constexpr uint32_t kCustomMinPoints = 72;
inline constexpr uint32_t kCustomMaxWidthPoints = 612;
inline constexpr uint32_t kCustomMaxLengthPoints = 14400;
inline constexpr std::string_view kCustomMinIpp = "custom_min_1x1in";
inline constexpr std::string_view kCustomMaxIpp = "custom_max_8.5x200in";

}  // namespace vk208
