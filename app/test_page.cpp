/*
 * Draws the printer's test page as a single-page PWG raster, 8-bit black, one line at a time.
 * testPageCallback gathers the printer's current defaults with factsOf, creates a temporary file
 * and has writeTestPage fill it. There layout first turns the facts into a Drawing of boxes, texts
 * and wedge columns in page dots, and drawLine then renders each line from that plan. The
 * Diffusion object carries error from one line to the next, so the lines have to be drawn in order
 * from the top. Failures give no page: factsOf returns nothing, writeTestPage returns false and
 * the callback returns nullptr.
 */
#include "app/test_page.h"

#include "app/app_config.h"
#include "app/job_options.h"
#include "base/cups_handles.h"
#include "base/job_vocabulary.h"

#include <cups/raster.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vk208::app {
namespace {

// --- The font: 5 by 9 cells (rows 7 and 8 below the baseline), printable
// ASCII, written out as rows of '#' and '.'.

constexpr unsigned kGlyphRows = 9;
constexpr unsigned kGlyphColumns = 5;
constexpr unsigned kCellColumns = kGlyphColumns + 1;  // a column between glyphs
// Two blank font rows separate lines of text, so at a scale of 4 one line takes 11 * 4 = 44 dots.
constexpr unsigned kLineRows = kGlyphRows + 2;

// Indexed by character code minus 0x20, so the order must stay that of ASCII from space to '~'. A
// glyph may list fewer than nine rows; the rest stay blank.
constexpr std::array<std::string_view, 95> kGlyphText{
    "",                                                       // space
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",              // !
    ".#.#. .#.#.",                                            // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",              // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#..",              // $
    "##... ##..# ...#. ..#.. .#... #..## ...##",              // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",              // &
    "..#.. ..#.. .#...",                                      // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#.",              // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",              // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. .....",              // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. .....",              // +
    "..... ..... ..... ..... ..... ..#.. ..#.. .#...",        // ,
    "..... ..... ..... ##### ..... ..... .....",              // -
    "..... ..... ..... ..... ..... .##.. .##..",              // .
    "....# ....# ...#. ..#.. .#... #.... #....",              // /
    ".###. #...# #..## #.#.# ##..# #...# .###.",              // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",              // 1
    ".###. #...# ....# ...#. ..#.. .#... #####",              // 2
    "##### ...#. ..#.. ...#. ....# #...# .###.",              // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#.",              // 4
    "##### #.... ####. ....# ....# #...# .###.",              // 5
    "..##. .#... #.... ####. #...# #...# .###.",              // 6
    "##### ....# ...#. ..#.. .#... .#... .#...",              // 7
    ".###. #...# #...# .###. #...# #...# .###.",              // 8
    ".###. #...# #...# .#### ....# ...#. .##..",              // 9
    "..... .##.. .##.. ..... .##.. .##.. .....",              // :
    "..... .##.. .##.. ..... .##.. .##.. ..#.. .#...",        // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#.",              // <
    "..... ..... ##### ..... ##### ..... .....",              // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#...",              // >
    ".###. #...# ....# ...#. ..#.. ..... ..#..",              // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###.",              // @
    ".###. #...# #...# ##### #...# #...# #...#",              // A
    "####. #...# #...# ####. #...# #...# ####.",              // B
    ".###. #...# #.... #.... #.... #...# .###.",              // C
    "###.. #..#. #...# #...# #...# #..#. ###..",              // D
    "##### #.... #.... ####. #.... #.... #####",              // E
    "##### #.... #.... ####. #.... #.... #....",              // F
    ".###. #...# #.... #.### #...# #...# .####",              // G
    "#...# #...# #...# ##### #...# #...# #...#",              // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",              // I
    "..### ...#. ...#. ...#. ...#. #..#. .##..",              // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...#",              // K
    "#.... #.... #.... #.... #.... #.... #####",              // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...#",              // M
    "#...# #...# ##..# #.#.# #..## #...# #...#",              // N
    ".###. #...# #...# #...# #...# #...# .###.",              // O
    "####. #...# #...# ####. #.... #.... #....",              // P
    ".###. #...# #...# #...# #.#.# #..#. .##.#",              // Q
    "####. #...# #...# ####. #.#.. #..#. #...#",              // R
    ".#### #.... #.... .###. ....# ....# ####.",              // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",              // T
    "#...# #...# #...# #...# #...# #...# .###.",              // U
    "#...# #...# #...# #...# #...# .#.#. ..#..",              // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",              // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...#",              // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",              // Y
    "##### ....# ...#. ..#.. .#... #.... #####",              // Z
    ".###. .#... .#... .#... .#... .#... .###.",              // [
    "#.... #.... .#... ..#.. ...#. ....# ....#",              // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###.",              // ]
    "..#.. .#.#. #...#",                                      // ^
    "..... ..... ..... ..... ..... ..... ..... #####",        // _
    ".#... ..#..",                                            // `
    "..... ..... .###. ....# .#### #...# .####",              // a
    "#.... #.... ####. #...# #...# #...# ####.",              // b
    "..... ..... .###. #.... #.... #...# .###.",              // c
    "....# ....# .#### #...# #...# #...# .####",              // d
    "..... ..... .###. #...# ##### #.... .###.",              // e
    "..##. .#..# .#... ###.. .#... .#... .#...",              // f
    "..... ..... .#### #...# #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...#",              // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",              // i
    "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#.",              // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",              // l
    "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.#",              // m
    "..... ..... #.##. ##..# #...# #...# #...#",              // n
    "..... ..... .###. #...# #...# #...# .###.",              // o
    "..... ..... ####. #...# #...# #...# ####. #.... #....",  // p
    "..... ..... .#### #...# #...# #...# .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #....",              // r
    "..... ..... .#### #.... .###. ....# ####.",              // s
    ".#... .#... ###.. .#... .#... .#..# ..##.",              // t
    "..... ..... #...# #...# #...# #..## .##.#",              // u
    "..... ..... #...# #...# #...# .#.#. ..#..",              // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#.",              // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...#",              // x
    "..... ..... #...# #...# #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... #####",              // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",              // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",  // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",              // }
    "..... ..... .#... #.#.# ...#.",                          // ~
};

using Glyph = std::array<std::uint8_t, kGlyphRows>;  // bit 4 is the left column

// The rows of kGlyphText as bits; nothing when a glyph is malformed, so
// that the table is checked where it is compiled.
constexpr std::optional<std::array<Glyph, 95>> parseFont() {
  // Value-initialised to zero, which is what leaves the space empty and blanks the rows a short
  // glyph doesn't list.
  std::array<Glyph, 95> font{};
  for (std::size_t g = 0; g < kGlyphText.size(); ++g) {
    const std::string_view text = kGlyphText[g];
    unsigned row = 0;
    // Each row takes five characters and a separator, so row r starts at 6 * r. A glyph of seven
    // rows is 41 characters long: its last row starts at 36 and the loop ends at 42.
    for (std::size_t at = 0; at < text.size(); at += kGlyphColumns + 1, ++row) {
      if (row >= kGlyphRows || at + kGlyphColumns > text.size()) return std::nullopt;
      // The character after a row must be a space unless the text ends there; a row of six dots is
      // refused here.
      if (at + kGlyphColumns < text.size() && text[at + kGlyphColumns] != ' ') return std::nullopt;
      std::uint8_t bits = 0;
      for (unsigned c = 0; c < kGlyphColumns; ++c) {
        const char dot = text[at + c];
        if (dot != '#' && dot != '.') return std::nullopt;
        // The first character ends up in the highest of the five bits: "..#.." becomes 00100, that
        // is 4, and "#...." becomes 0x10, the mask drawLine starts from.
        bits = static_cast<std::uint8_t>((bits << 1) | (dot == '#' ? 1 : 0));
      }
      font[g][row] = bits;
    }
  }
  return font;
}
static_assert(parseFont().has_value(), "a glyph of kGlyphText is not rows of five '#' or '.'");
// A namespace-scope constant, so the Glyph pointers that glyphsOf hands out stay valid for the
// whole run.
constexpr std::array<Glyph, 95> kFont = *parseFont();

// The glyphs of UTF-8 text: printable ASCII as itself, any other character
// as '?'.
std::vector<const Glyph*> glyphsOf(std::string_view text) {
  // Gives one glyph per character rather than per byte, which keeps the text's width right: "é" is
  // the bytes C3 A9, where C3 becomes '?' and A9 is skipped. Control characters, such as a
  // newline, become '?' too, so a text never breaks into lines.
  std::vector<const Glyph*> glyphs;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte < 0xC0) continue;  // inside a character
    const unsigned code = byte >= 0x20 && byte < 0x7F ? byte : '?';
    glyphs.push_back(&kFont[code - 0x20]);
  }
  return glyphs;
}

// --- The page as drawn: black boxes, text, and the wedge's columns.

constexpr unsigned char kBlack = 255;  // black_8: 0 is no dot
// stepGray, kDiffusionTone and the wedge's height all depend on this count; changing it calls for
// a new tone entry per step and new values in the assertion under stepGray.
constexpr unsigned kWedgeSteps = 11;   // 0% to 100% in tens

// A black rectangle in dots from the top left corner of the page, not of the printable area. It
// may reach past the page, since fill cuts it at the line's end and lines below the page are never
// drawn.
struct Box {
  unsigned x = 0, y = 0, width = 0, height = 0;
};

// One line of text with x and y at its top left dot; scale is the number of page dots to a font
// dot, both across and down. The glyphs point into kFont and are not owned.
struct Text {
  unsigned x = 0, y = 0, scale = 1;
  std::vector<const Glyph*> glyphs;
};

// The first three are worked out dot by dot in drawLine. kAsJobsPrint leaves the gray as it is, so
// the halftoning is left to whatever the page's job goes through.
enum class Halftone { kThreshold, kDither, kDiffusion, kAsJobsPrint };

// The wedge's columns, left to right, by the names the page gives them.
constexpr std::array<std::pair<Halftone, std::string_view>, 4> kWedgeColumns{{
    {Halftone::kThreshold, "threshold"},
    {Halftone::kDither, "4x4 dither"},
    {Halftone::kDiffusion, "error diffusion"},
    {Halftone::kAsJobsPrint, "as jobs print"},
}};

// Shared by the column headings' table and halftoneName, so the line about the jobs' halftone uses
// the same words as the headings. A value missing from the table gives an empty name.
constexpr std::string_view wedgeName(Halftone halftone) {
  for (const auto& [column, name] : kWedgeColumns) {
    if (column == halftone) return name;
  }
  return {};
}

// Only the left edge is kept per column; the width is the same for all and stands in
// Drawing::column_width.
struct WedgeColumn {
  unsigned x = 0;
  Halftone halftone = Halftone::kAsJobsPrint;
};

// The plan of the page, made once by layout and only read while lines are drawn.
struct Drawing {
  std::vector<Box> boxes;
  std::vector<Text> texts;
  unsigned area_x0 = 0;  // the printable area's top-left dot
  unsigned area_y0 = 0;
  unsigned area_width = 0;
  unsigned wedge_y = 0;
  // This is the sign that there is a wedge: layout can give up after filling in columns and
  // column_width, so those alone prove nothing.
  unsigned step_height = 0;  // 0: no wedge
  unsigned column_width = 0;
  std::vector<WedgeColumn> columns;
};

// The wedge's gray at a step, in black_8.
constexpr unsigned char stepGray(unsigned step) {
  // Adding half the divisor, 5, rounds to the nearest value: step 1 gives (255 + 5) / 10 = 26 and
  // step 5 gives (1275 + 5) / 10 = 128, where plain division would give 127.
  return static_cast<unsigned char>((step * 255 + (kWedgeSteps - 1) / 2) / (kWedgeSteps - 1));
}
static_assert(stepGray(0) == 0 && stepGray(5) == 128 && stepGray(10) == 255);

// The printer's ordered-dither thresholds, row by line % 4, column by dot
// % 4; a dot prints when its gray reaches its threshold.
constexpr std::array<std::uint8_t, 16> kDitherThresholds{8,   32,  64,  96,  144, 208, 192, 128,
                                                         176, 240, 224, 160, 16,  48,  80,  112};

// The values go through C varargs, so strings must be passed as c_str(). Text longer than 511
// characters is cut, not overrun.
std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

double inches(unsigned dots) { return dots / static_cast<double>(kDotsPerInch); }

// Works from top to bottom with y as a running position. It doesn't check that the text fits: what
// falls outside the page is cut when drawn. Where the wedge has no room, the plan is returned with
// step_height still 0 and the text alone is printed.
Drawing layout(const TestPageFacts& f, unsigned width, unsigned height) {
  Drawing d;
  ImageableArea a = f.area;
  // The printable area is cut to the raster's size, the corner first, so that the unsigned
  // subtractions for width and height cannot wrap below zero.
  a.x0 = std::min(a.x0, width);
  a.y0 = std::min(a.y0, height);
  a.width = std::min(a.width, width - a.x0);
  a.height = std::min(a.height, height - a.y0);
  // Without a printable area the plan stays empty and the page comes out blank.
  if (a.width == 0 || a.height == 0) return d;
  d.area_x0 = a.x0;
  d.area_y0 = a.y0;
  d.area_width = a.width;

  // Text four dots to a font dot on a Letter or A4 page, smaller on a
  // narrower one.
  const unsigned s = std::clamp(a.width / 600, 1U, 4U);
  // The frame's lines are one font dot thick. With the margin, content starts 13 * s dots inside
  // the area, 52 dots at s = 4.
  const unsigned rule = s;
  const unsigned margin = 12 * s;

  // The frame is the outermost dots of the printable area.
  d.boxes.push_back({a.x0, a.y0, a.width, rule});
  d.boxes.push_back({a.x0, a.y0 + a.height - rule, a.width, rule});
  d.boxes.push_back({a.x0, a.y0, rule, a.height});
  d.boxes.push_back({a.x0 + a.width - rule, a.y0, rule, a.height});
  // Ticks on its top and left sides every half inch from the paper's edges,
  // longer at whole inches.
  const unsigned tick = std::max(1U, s / 2);
  for (unsigned x = kDotsPerInch / 2; x < a.x0 + a.width; x += kDotsPerInch / 2) {
    // x counts from the paper's edge, not the frame's, so the distances can be read against the
    // sheet; ticks that would fall left of the printable area are skipped.
    if (x >= a.x0) d.boxes.push_back({x, a.y0, tick, (x % kDotsPerInch == 0 ? 8 : 4) * s});
  }
  for (unsigned y = kDotsPerInch / 2; y < a.y0 + a.height; y += kDotsPerInch / 2) {
    if (y >= a.y0) d.boxes.push_back({a.x0, y, (y % kDotsPerInch == 0 ? 8 : 4) * s, tick});
  }

  const unsigned left = a.x0 + rule + margin;
  // The min keeps the subtraction from going above the area's top when the area is shorter than
  // the rule and margin; bottom is then a.y0 and the wedge is left out.
  const unsigned bottom = a.y0 + a.height - std::min(a.height, rule + margin);
  unsigned y = a.y0 + rule + margin;
  // Reads y by reference at the time of the call and doesn't move it, so several texts can share a
  // line, as the column headings do.
  auto say = [&](unsigned x, unsigned scale, const std::string& text) {
    d.texts.push_back({x, y, scale, glyphsOf(text)});
  };
  // Places text at the left margin and moves y down by eleven font rows at the given scale: 88
  // dots for the title when s is 4, 44 for the other lines.
  auto line = [&](unsigned scale, const std::string& text) {
    say(left, scale, text);
    y += kLineRows * scale;
  };

  line(2 * s, "Test page");
  y += s * 4;
  line(s, "Printer: " + f.printer_name);
  // The media sizes are in hundredths of a millimetre: 21590 is 8.50 in (divided by 2540) and
  // 215.9 mm (divided by 100).
  line(s, format("Paper: %s, %.2f x %.2f in (%.1f x %.1f mm)", f.media_name.c_str(), f.media_width / 2540.0,
                 f.media_length / 2540.0, f.media_width / 100.0, f.media_length / 100.0));
  line(s, "Paper kind: " + f.media_type + " (page size " + f.ppd_size + ")");
  line(s, format("Printable area, inside the frame: %.2f x %.2f in, %u x %u dots at %u dpi", inches(a.width),
                 inches(a.height), a.width, a.height, kDotsPerInch));
  line(s, format("Its top left corner: %.2f in from the paper's left edge, %.2f in from its top", inches(a.x0),
                 inches(a.y0)));
  line(s, "Ticks on the frame: every half inch from the paper's edges");
  line(s, format("Darkness: %d, print-darkness %d: density %d of 10", f.darkness_configured, f.print_darkness,
                 f.density));
  line(s, "Jobs that ask for no halftone print with: " + f.halftone);
  line(s, f.version);
  y += kLineRows * s;
  line(s, "One grey wedge, 0% to 100% black, through each halftone:");
  y += 2 * s;

  // Four columns after the wedge's labels.
  const unsigned label_width = 5 * kCellColumns * s;
  const unsigned gap = 6 * s;
  const unsigned right = a.x0 + a.width - std::min(a.width, rule + margin);
  // Columns start a multiple of four dots apart, so that all have the same
  // phase of the ordered dither.
  const unsigned first = left + label_width;
  // Checked before the subtraction below, which would wrap to a huge pitch on a narrow area.
  if (right <= first + 3 * gap) return d;
  // The width left after three gaps is shared by four, the gap is added back, and the sum is
  // rounded down to a multiple of four. For an area 2400 dots wide with s = 4, right - first is
  // 2176 and the gap 24: (2176 - 72) / 4 + 24 = 550 becomes 548, and a column is 524 dots wide.
  const unsigned pitch = ((right - first - 3 * gap) / 4 + gap) / 4 * 4;
  // Keeps a column at least eight dots wide, two periods of the dither pattern.
  if (pitch < gap + 8) return d;
  d.column_width = pitch - gap;
  for (std::size_t c = 0; c < kWedgeColumns.size(); ++c) {
    const unsigned x = first + static_cast<unsigned>(c) * pitch;
    d.columns.push_back({x, kWedgeColumns[c].first});
    say(x, s, std::string{kWedgeColumns[c].second});
  }
  y += kLineRows * s;

  // The wedge takes what is left of the printable area above a line of
  // text, in steps of at most 24 font dots.
  const unsigned below = kLineRows * s + s * 4;
  if (y + below >= bottom) return d;
  // The height is shared by eleven steps, rounded down: 500 dots left give steps of 45. With fewer
  // than eleven dots left the result is 0, and the next line gives up the wedge.
  d.step_height = std::min(24 * s, (bottom - below - y) / kWedgeSteps);
  if (d.step_height == 0) return d;
  d.wedge_y = y;
  const unsigned frame = std::max(1U, s / 2);
  const unsigned wedge_height = d.step_height * kWedgeSteps;
  // The column's frame lies just outside its dots. drawLine writes the wedge after the boxes and
  // would overwrite a frame drawn inside it.
  for (const WedgeColumn& c : d.columns) {
    d.boxes.push_back({c.x - frame, y - frame, d.column_width + 2 * frame, frame});
    d.boxes.push_back({c.x - frame, y + wedge_height, d.column_width + 2 * frame, frame});
    d.boxes.push_back({c.x - frame, y, frame, wedge_height});
    d.boxes.push_back({c.x + d.column_width, y, frame, wedge_height});
  }
  // The percentages are left out when a step is lower than a glyph, as they would run into each
  // other. Otherwise each is centred in its step: at s = 4 a step of 96 dots leaves (96 - 36) / 2
  // = 30 above the label.
  if (d.step_height >= kGlyphRows * s) {
    for (unsigned step = 0; step < kWedgeSteps; ++step) {
      // y is borrowed here because say takes its position from it; it is set again below before
      // the closing line.
      y = d.wedge_y + step * d.step_height + (d.step_height - kGlyphRows * s) / 2;
      say(left, s, format("%3u%%", step * 10));
    }
  }
  y = d.wedge_y + wedge_height + s * 4;
  line(s, "The first three are halftoned here by the printer's rules; the last is sent grey, as jobs are.");
  return d;
}

// The printer's error diffusion (halftone/error_diffusion.h) of the wedge's
// column, continued from line to line: each line passes the printer's tone
// map and is taken from its left end; 7 and 5 go ahead on the line,
// 3 5 7 5 3 and 1 3 5 3 1 to the next two, over 48 (errors are kept times
// 48). The tone map at the wedge's steps:
constexpr std::array<int, kWedgeSteps> kDiffusionTone{0, 14, 24, 37, 52, 68, 81, 90, 100, 136, 255};

// Holds the state of one column. start must come before the first dot of a wedge and nextLine
// before each later line; within a line dot must be called for every position from the left, since
// each result depends on those before it.
struct Diffusion {
  static constexpr unsigned kPad = 2;
  // Sums of error times weight, not yet divided by 48. Two extra cells at each end take the shares
  // that fall outside the column; they are never read, so that error is dropped there.
  std::array<std::vector<int>, 3> rows;  // this line, the next, the one after

  void start(unsigned width) {
    for (auto& row : rows) row.assign(width + 2 * kPad, 0);
  }
  void nextLine() {
    // The rows move up by one and the old current row, now last, is cleared for reuse. Without the
    // clearing, its spent error would be counted again two lines later.
    std::rotate(rows.begin(), rows.begin() + 1, rows.end());
    std::ranges::fill(rows[2], 0);
  }
  // Position i of the line, after every position to its left.
  bool dot(unsigned i, int gray) {
    // i must be below the width given to start: the furthest cell written is i + 4, which for the
    // last position is the last cell of the padding.
    const unsigned at = i + kPad;
    const int wanted = gray + rows[0][at] / 48;
    const bool on = wanted > 128;
    // What the dot got wrong: a wanted 150 prints as 255 and passes on -105, a wanted 68 stays
    // blank and passes on 68. In the latter case the next dot gains 7 * 68 / 48 = 9.
    const int error = wanted - (on ? 255 : 0);
    rows[0][at + 1] += 7 * error;
    rows[0][at + 2] += 5 * error;
    constexpr std::array<int, 5> kNext{3, 5, 7, 5, 3};
    constexpr std::array<int, 5> kAfter{1, 3, 5, 3, 1};
    // The weights add up to 12 on this line, 23 on the next and 13 on the one after, 48 in all, so
    // the shares together carry the whole error.
    for (unsigned k = 0; k < 5; ++k) {
      rows[1][at - kPad + k] += kNext[k] * error;
      rows[2][at - kPad + k] += kAfter[k] * error;
    }
    return on;
  }
};

void fill(std::span<unsigned char> line, unsigned x, unsigned width) {
  // Clips to the line, so callers needn't. The end is summed as size_t so that a large x and width
  // cannot wrap around.
  if (x >= line.size()) return;
  const std::size_t end = std::min<std::size_t>(line.size(), std::size_t{x} + width);
  std::fill(line.begin() + x, line.begin() + static_cast<std::ptrdiff_t>(end), kBlack);
}

// Line y of the page; lines are drawn in order from the top (the error
// diffusion runs down the page).
void drawLine(const Drawing& d, unsigned y, std::span<unsigned char> line, Diffusion& diffusion) {
  // The same buffer serves every line of the page, so the previous line's dots have to be cleared
  // first.
  std::ranges::fill(line, 0);
  for (const Box& b : d.boxes) {
    // Comparing y - b.y after y >= b.y avoids computing the box's bottom edge, which could
    // overflow.
    if (y >= b.y && y - b.y < b.height) fill(line, b.x, b.width);
  }
  for (const Text& t : d.texts) {
    if (y < t.y || y - t.y >= kGlyphRows * t.scale) continue;
    // Each font row is repeated scale times: 13 dots below the text's top at scale 4 is font row
    // 3.
    const unsigned row = (y - t.y) / t.scale;
    unsigned x = t.x;
    for (const Glyph* glyph : t.glyphs) {
      for (unsigned c = 0; c < kGlyphColumns; ++c) {
        if ((*glyph)[row] & (0x10 >> c)) fill(line, x + c * t.scale, t.scale);
      }
      x += kCellColumns * t.scale;
      if (x >= line.size()) break;
    }
  }
  // The test for 0 comes first because the height is a divisor below; it also covers the plans
  // that layout returned early.
  if (d.step_height == 0 || y < d.wedge_y || y - d.wedge_y >= d.step_height * kWedgeSteps) return;
  const unsigned row = y - d.wedge_y;
  const unsigned step = row / d.step_height;
  const unsigned char gray = stepGray(step);
  // The error starts from zero at the wedge's top only. It runs on across the steps' borders, so
  // the first lines of a step still carry error from the step above.
  if (row == 0) {
    diffusion.start(d.column_width);
  } else {
    diffusion.nextLine();
  }
  // The ordered dither's phase is the printer's: its rows count from the
  // printable area's top, its columns from the area's right edge (the
  // filter halftones each line from its end).
  const unsigned dither_row = (y - d.area_y0) % 4;
  const unsigned area_end = d.area_x0 + d.area_width - 1;
  for (const WedgeColumn& c : d.columns) {
    // Limits the column to the line's length; a column starting beyond it gets width 0 and no dot
    // is touched.
    const unsigned width = std::min<unsigned>(d.column_width, c.x < line.size() ? line.size() - c.x : 0);
    unsigned char* dots = line.data() + std::min<std::size_t>(c.x, line.size());
    for (unsigned i = 0; i < width; ++i) {
      switch (c.halftone) {
        // 0 and 255 come out unchanged from all three rules as they are written here, so dots
        // already halftoned aren't altered by going through one of them again. With this rule the
        // wedge turns black at 50%, whose gray is exactly 128; 40% is 102 and stays blank.
        case Halftone::kThreshold: dots[i] = gray >= 128 ? kBlack : 0; break;
        case Halftone::kDither:
          // The column index runs backwards from the area's right edge: with area_end 2399 and c.x
          // 172, the first dots take 2227 % 4 = 3, then 2, 1, 0. At 50% the gray of 128 reaches
          // nine of the sixteen thresholds.
          dots[i] = gray >= kDitherThresholds[dither_row * 4 + (area_end - c.x - i) % 4] ? kBlack : 0;
          break;
        case Halftone::kDiffusion: dots[i] = diffusion.dot(i, kDiffusionTone[step]) ? kBlack : 0; break;
        case Halftone::kAsJobsPrint: dots[i] = gray; break;
      }
    }
  }
}

// The option's value in a filter option string ("name=value name=value").
std::string_view optionValue(std::string_view options, std::string_view name) {
  // The "=" keeps a longer name from matching, and the test for a space or the start before it
  // does the same at the front: for "Tone", "XTone=2 Tone=1" gives "1". The result is a view into
  // options and lives no longer than that string; a missing option gives an empty one.
  const std::string key = std::string{name} + "=";
  std::size_t at = 0;
  while ((at = options.find(key, at)) != std::string_view::npos) {
    if (at == 0 || options[at - 1] == ' ') {
      const std::string_view rest = options.substr(at + key.size());
      return rest.substr(0, rest.find(' '));
    }
    at += key.size();
  }
  return {};
}

// The wedge's name for the halftone of a ZpHalftonePattern choice.
std::string halftoneName(std::string_view pattern) {
  const OptionChoice* choice = choiceByPpd(kHalftoneOption, pattern);
  // A choice that isn't found counts as error diffusion, and so does any value other than the
  // binary and dither ones.
  switch (choice != nullptr ? choice->value : kHalftoneErrorDiffusion) {
    case kHalftoneBinary: return std::string{wedgeName(Halftone::kThreshold)};
    case kHalftoneDither: return std::string{wedgeName(Halftone::kDither)};
    default: return std::string{wedgeName(Halftone::kDiffusion)};
  }
}

// Collects the printer's defaults at this moment and puts them through filterRequest, so that the
// page size and halftone named on the page come from the filter's own request. Gives nothing when
// there is no configuration or the page size has no imageable area.
std::optional<TestPageFacts> factsOf(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const auto* config = static_cast<const AppConfig*>(data.extension);
  const pappl_media_col_t& media = data.media_default;

  // What the page's job will ask the filter for: the printer's defaults.
  JobRequest request;
  request.media_size = media.size_name;
  request.media_width = media.size_width;
  request.media_length = media.size_length;
  request.media_type = media.type;
  // 0 means no default quality is set; the request then keeps the value it was made with.
  if (data.quality_default != 0) request.print_quality = static_cast<int>(data.quality_default);
  request.darkness_configured = data.darkness_configured;
  request.print_darkness = data.darkness_default;
  const std::string halftone_default = std::string{kHalftone} + "-default";
  ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
  ipp_attribute_t* halftone = ippFindAttribute(attrs, halftone_default.c_str(), IPP_TAG_KEYWORD);
  // The value belongs to attrs, so it is taken before ippDelete. Without such an attribute the
  // string is null and no vendor default is added.
  if (const char* value = ippGetString(halftone, 0, nullptr)) {
    request.vendor_defaults.emplace_back(std::string{kHalftone}, value);
  }
  ippDelete(attrs);
  const FilterRequest filter = filterRequest(request);

  TestPageFacts f;
  const std::optional<ImageableArea> area = config ? imageableArea(config->ppd, filter.page_size) : std::nullopt;
  if (!area) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page: page size '%s' has no printable area in %s.",
                    filter.page_size.c_str(), config ? config->ppd.c_str() : "the printer's PPD");
    return std::nullopt;
  }
  f.area = *area;
  f.printer_name = papplPrinterGetName(printer);
  f.media_name = media.size_name;
  f.media_width = media.size_width;
  f.media_length = media.size_length;
  // An empty type is replaced by a name so the page and the log don't show a blank.
  f.media_type = media.type[0] ? media.type : "stationery";
  f.ppd_size = filter.page_size;
  f.darkness_configured = data.darkness_configured;
  f.print_darkness = data.darkness_default;
  f.density = densityFor(data.darkness_configured, data.darkness_default);
  f.halftone = halftoneName(optionValue(filter.options, kHalftoneOption.ppd));
  f.version = "vk208-printer-app " VK208_VERSION ", PAPPL " VK208_PAPPL_VERSION;
  return f;
}

}  // namespace

// Writes to fd from its current position and leaves closing it to the caller. On false the file
// may hold part of a page, which testPageCallback deletes.
bool writeTestPage(int fd, const TestPageFacts& facts) {
  pwg_media_t media{};
  media.pwg = facts.media_name.c_str();
  media.width = facts.media_width;
  media.length = facts.media_length;
  cups_page_header2_t header;
  if (!cupsRasterInitPWGHeader(&header, &media, "black_8", kDotsPerInch, kDotsPerInch, "one-sided", nullptr)) {
    return false;
  }
  header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
  // A size that rounds to no dots has no lines to write and is refused before anything goes into
  // the file.
  if (header.cupsWidth == 0 || header.cupsHeight == 0) return false;

  RasterHandle raster{cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG)};
  if (!raster || !cupsRasterWriteHeader2(raster.get(), &header)) return false;
  // The plan is made for the header's size in dots, which the lines written below must match
  // exactly; black_8 has one byte to a dot, so a dot's x is its index in the line.
  const Drawing drawing = layout(facts, header.cupsWidth, header.cupsHeight);
  std::vector<unsigned char> line(header.cupsBytesPerLine);
  Diffusion diffusion;
  for (unsigned y = 0; y < header.cupsHeight; ++y) {
    drawLine(drawing, y, line, diffusion);
    if (cupsRasterWritePixels(raster.get(), line.data(), static_cast<unsigned>(line.size())) != line.size()) {
      return false;
    }
  }
  return true;
}

// On success the file is left in place and its name, in the caller's buffer, is returned. Where
// writing or closing fails, the file is removed before nullptr is returned.
const char* testPageCallback(pappl_printer_t* printer, char* buffer, std::size_t bufsize) {
  const std::optional<TestPageFacts> facts = factsOf(printer);
  if (!facts) return nullptr;
  const int fd = papplCreateTempFile(buffer, bufsize, "vk208-test-page", "pwg");
  if (fd < 0) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page: unable to create a file in %s: %s.",
                    papplGetTempDir(), std::strerror(errno));
    return nullptr;
  }
  const bool written = writeTestPage(fd, *facts);
  // Kept now because close may change errno; the message below needs the cause of the failed
  // write.
  const int error = errno;
  // close stands first so that the descriptor is released even when the page wasn't written. Its
  // own failure counts too, since a write error may be reported only then.
  if (::close(fd) != 0 || !written) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page: unable to write %s: %s.", buffer,
                    std::strerror(written ? errno : error));
    ::unlink(buffer);
    return nullptr;
  }
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Test page for %s paper (%s) in %s.", facts->media_name.c_str(),
                  facts->media_type.c_str(), buffer);
  return buffer;
}

}  // namespace vk208::app
