// The Printer Application's own look and words: its printer icon at the
// three sizes PAPPL serves, and the labels of its IPP attributes and values
// in each language of PAPPL's web interface. Everything is compiled in, so
// the application hands PAPPL memory, not file names, and needs no
// installed data files for these.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vk208::app {

// PAPPL's three printer-icons, smallest first.
enum class IconSize { Small, Medium, Large };
inline constexpr std::array<IconSize, 3> kIconSizes{IconSize::Small, IconSize::Medium, IconSize::Large};

// Width and height of the square icon in pixels: 48, 128 or 512.
constexpr int iconPixels(IconSize size) {
  switch (size) {
    case IconSize::Small: return 48;
    case IconSize::Medium: return 128;
    case IconSize::Large: return 512;
  }
  return 0;
}

// The RGBA PNG file of the printer icon at that size. The bytes live as
// long as the program.
std::span<const unsigned char> printerIcon(IconSize size);

// One language's strings, in the "key" = "value"; format of PAPPL and CUPS,
// UTF-8. Keys are IPP attribute names (label), NAME.VALUE (a keyword or
// enum value) and the English texts of PAPPL's web pages; every language
// has the same keys. The files hold no comments: PAPPL 1.3.1's reader stops
// at a comment on a line of its own and drops the rest of the file. All three views stay valid for the program's life and are
// followed by a NUL, so their data() can go to PAPPL as C strings
// (papplSystemAddStringsData keeps the text pointer, not a copy).
struct StringsFile {
  std::string_view language;  // PAPPL's language tag: "en", "de", ..., "nb-NO"
  std::string_view path;      // resource path for the web server: "/vk208-de.strings"
  std::string_view text;
};

// Every language, English first.
std::span<const StringsFile> stringsFiles();

}  // namespace vk208::app
