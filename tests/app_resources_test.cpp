// The Printer Application's compiled-in icons and strings: each icon is a
// PNG of the size PAPPL announces for it, with a drawing on a transparent
// ground; each language's strings parse as PAPPL 1.3 and CUPS read them
// (and PAPPL's reader reads every pair), carry exactly the keys of English,
// and give a label to every attribute and value the printer offers,
// translated.
#include <gtest/gtest.h>
#include <pappl/pappl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/job_options.h"
#include "app/resources/resources.h"

namespace vk208::app {

// Test names and failure messages show the language, not the bytes.
inline void PrintTo(const StringsFile& file, std::ostream* os) { *os << file.language; }

namespace {

// ---- icons ---------------------------------------------------------------

struct DecodedPng {
  unsigned width = 0;
  unsigned height = 0;
  // Both flags tell what the PNG itself stores, before the conversion to RGBA.
  bool has_alpha = false;
  bool has_colour = false;
  // Four bytes per pixel, rows from the top down without padding.
  std::vector<unsigned char> rgba;
};

// Decodes with libpng's simplified API in two steps: the begin call reads the header and fills in
// size and format, the finish call converts the pixels to the format set in between. A failure in
// either step gives nullopt.
std::optional<DecodedPng> decodePng(std::span<const unsigned char> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  DecodedPng out;
  out.width = image.width;
  out.height = image.height;
  // The file's own format has to be read here, because image.format is overwritten below to
  // request RGBA; after that both flags would be set for any PNG.
  out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  out.has_colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE computes from image.format, so the buffer is sized after RGBA has been
  // requested.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // No background is given since alpha is kept, and a row stride of 0 means tightly packed rows,
  // which the pixel lookup in the icon test relies on.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

struct IconCase {
  IconSize size;
  unsigned pixels;
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.pixels << "x" << c.pixels; }

constexpr std::array<IconCase, 3> kIconCases{{{IconSize::Small, 48}, {IconSize::Medium, 128}, {IconSize::Large, 512}}};

class Icon : public testing::TestWithParam<IconCase> {};

TEST_P(Icon, IsAnRgbaPngOfItsSizeWithADrawingOnATransparentGround) {
  const IconCase& c = GetParam();
  ASSERT_EQ(iconPixels(c.size), static_cast<int>(c.pixels));
  const auto png = decodePng(printerIcon(c.size));
  ASSERT_TRUE(png) << "not a PNG libpng reads";
  EXPECT_EQ(png->width, c.pixels);
  EXPECT_EQ(png->height, c.pixels);
  EXPECT_TRUE(png->has_alpha);
  EXPECT_TRUE(png->has_colour);

  // Points at the four bytes of one pixel, alpha at index 3. In a 48-pixel icon the top right
  // corner (47, 0) starts at byte 188.
  const auto pixel = [&](unsigned x, unsigned y) { return &png->rgba[(static_cast<std::size_t>(y) * png->width + x) * 4]; };
  const std::array<std::pair<unsigned, unsigned>, 2> top_corners{{{0, 0}, {c.pixels - 1, 0}}};
  for (auto [x, y] : top_corners)
    EXPECT_EQ(pixel(x, y)[3], 0) << "corner " << x << "," << y << " is not transparent";
  // The printer's body fills the lower middle.
  EXPECT_EQ(pixel(c.pixels / 2, c.pixels * 3 / 4)[3], 255);

  // Counts of fully opaque pixels, and among them those in the accent colour and those that are
  // nearly white.
  std::size_t opaque = 0, accent = 0, paper = 0;
  for (unsigned y = 0; y < c.pixels; ++y) {
    for (unsigned x = 0; x < c.pixels; ++x) {
      const unsigned char* p = pixel(x, y);
      // Partly transparent pixels, such as smoothed edges, count neither as drawing nor as ground.
      if (p[3] < 255) continue;
      ++opaque;
      // The accent is an orange: strong red, medium green and little blue.
      if (p[0] > 200 && p[1] > 100 && p[1] < 180 && p[2] < 90) ++accent;
      if (p[0] > 235 && p[1] > 235 && p[2] > 235) ++paper;
    }
  }
  // The limits scale with the icon. For 48 pixels the area is 2304, so more than 768 and fewer
  // than 2073 pixels must be opaque and more than 115 must be paper; a single accent pixel is
  // enough.
  const std::size_t area = static_cast<std::size_t>(c.pixels) * c.pixels;
  EXPECT_GT(opaque, area / 3) << "the drawing covers too little of the icon";
  EXPECT_LT(opaque, area * 9 / 10) << "the icon has hardly any transparent ground";
  EXPECT_GT(paper, area / 20) << "no paper to be seen";
  EXPECT_GT(accent, 0u) << "the accent colour is missing";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Icon, testing::ValuesIn(kIconCases),
                         [](const testing::TestParamInfo<IconCase>& info) { return std::to_string(info.param.pixels); });

// ---- strings -------------------------------------------------------------

bool validUtf8(std::string_view s) {
  // Index of the lead byte of the next character; it moves on by a whole character at a time.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t length;
    char32_t code;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xc2 && b <= 0xdf) {
      // Lead bytes 0xc0 and 0xc1 could start nothing but overlong two-byte forms and are left out
      // of this range, so the overlong check below needs no case for length 2.
      length = 2;
      code = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      length = 3;
      code = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      length = 4;
      code = b & 0x07;
    } else {
      return false;
    }
    // A character cut off by the end of the text: a lone 0xc3 wants two bytes and has one.
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      // Each continuation byte adds its low six bits: f0 9f 96 a8 builds up to 0x1f5a8.
      code = (code << 6) | (c & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and values past Unicode.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

TEST(Utf8Check, TellsWellFormedFromBrokenText) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The broken ones fail at different checks: c3 is cut short, c0 is no lead byte, e0 80 af
  // decodes to 0x2f and is overlong, and ed a0 80 decodes to the surrogate 0xd800. The last
  // literal is split because the hex escape would otherwise take in the c that follows.
  const std::array<Case, 9> cases{{{"plain", true},
                                   {"Rückzug", true},
                                   {"連続紙", true},
                                   {"\xf0\x9f\x96\xa8", true},
                                   {"\xc3", false},
                                   {"\xc0\xaf", false},
                                   {"\xe0\x80\xaf", false},
                                   {"\xed\xa0\x80", false},
                                   {"R\xfc""ckzug", false}}};
  for (const Case& c : cases) EXPECT_EQ(validUtf8(c.text), c.valid) << c.text;
}

// After an error, pairs still holds what was read before it, so callers that need the whole file
// must look at error first.
struct ParsedStrings {
  std::map<std::string, std::string> pairs;
  std::vector<std::string> duplicates;
  std::string error;  // empty when the whole file parsed
};

// "key" = "value"; pairs as both readers take them: PAPPL 1.3 misreads
// everything after a /* */ comment, so there are none, and CUPS reads the
// file line by line, skipping what does not fit, so a pair is on one line.
ParsedStrings parseStrings(std::string_view text) {
  ParsedStrings out;
  std::size_t i = 0;
  int line = 1;
  // Returns a copy of the result so far together with the message, so a caller can leave the
  // parser in one statement.
  const auto fail = [&](const std::string& what) {
    out.error = "line " + std::to_string(line) + ": " + what;
    return out;
  };
  // Newlines are allowed between pairs but not inside one: there the skip stops at the newline and
  // the next check fails. No other place consumes a newline, which keeps the line count right.
  const auto skipBlanks = [&](bool newline_allowed) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || (newline_allowed && text[i] == '\n'))) {
      if (text[i] == '\n') ++line;
      ++i;
    }
  };
  // Expects i on the opening quote, appends the unescaped text and leaves i just past the closing
  // quote. On false, i and the text may have moved part of the way.
  const auto quoted = [&](std::string& into) {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\n') return false;
      if (text[i] == '\\') {
        // A backslash as the last character of the text has nothing to escape.
        if (++i >= text.size()) return false;
        switch (text[i]) {
          case 'n': into += '\n'; break;
          case 't': into += '\t'; break;
          case '\\': case '"': case '\'': into += text[i]; break;
          default: return false;
        }
      } else {
        into += text[i];
      }
    }
    // The loop ends at a closing quote or at the end of the text; the latter is an unterminated
    // string.
    if (i >= text.size()) return false;
    ++i;
    return true;
  };
  for (;;) {
    skipBlanks(true);
    // The one successful way out: the text ends between two pairs. An empty text therefore parses,
    // with no pairs.
    if (i >= text.size()) return out;
    std::string key, value;
    if (!quoted(key)) return fail("expected a quoted key on one line");
    skipBlanks(false);
    if (i >= text.size() || text[i] != '=') return fail("expected = after \"" + key + "\"");
    ++i;
    skipBlanks(false);
    if (!quoted(value)) return fail("expected the quoted value of \"" + key + "\" on its line");
    skipBlanks(false);
    if (i >= text.size() || text[i] != ';') return fail("expected ; after the value of \"" + key + "\"");
    ++i;
    // emplace leaves an existing entry alone, so the first value stays and the repeated key is
    // reported in duplicates.
    if (!out.pairs.emplace(key, value).second) out.duplicates.push_back(key);
  }
}

TEST(StringsParser, ReadsPairsAndRejectsWhatPapplOrCupsWouldMisread) {
  struct Case {
    std::string_view text;
    std::size_t pairs;  // when it parses
    bool parses;
  };
  const std::array<Case, 8> cases{{{"\"a\" = \"A\";\n\n\"b\"=\"B \\\"q\\\"\";\n", 2, true},
                                   {"", 0, true},
                                   {"/* a comment */\n\"a\" = \"A\";\n", 0, false},
                                   {"\"a\" = \"A\"\n", 0, false},
                                   {"\"a\" \"A\";\n", 0, false},
                                   {"\"a\" =\n\"A\";\n", 0, false},
                                   {"a = \"A\";\n", 0, false},
                                   {"\"a\" = \"A\\q\";\n", 0, false}}};
  for (const Case& c : cases) {
    const ParsedStrings parsed = parseStrings(c.text);
    EXPECT_EQ(parsed.error.empty(), c.parses) << c.text << ": " << parsed.error;
    if (c.parses) {
      EXPECT_EQ(parsed.pairs.size(), c.pairs) << c.text;
    }
  }
}

// Matches the language tag exactly and gives null when there is no such file.
const StringsFile* findLanguage(std::string_view language) {
  for (const StringsFile& f : stringsFiles())
    if (f.language == language) return &f;
  return nullptr;
}

// Gives an empty map when there is no English file and ignores a parse error; the Language tests
// run on English too and report that error.
std::map<std::string, std::string> english() {
  const StringsFile* en = findLanguage("en");
  return en ? parseStrings(en->text).pairs : std::map<std::string, std::string>{};
}

// Every label the printer needs: its attributes and their keyword values
// (integers and booleans show as themselves), the media types it offers,
// and print-quality, which PAPPL's Norwegian strings lack.
std::set<std::string> requiredKeys() {
  // Values are labelled as attribute, dot, value, as in print-quality.3.
  std::set<std::string> keys;
  for (std::string_view attr : kVendorAttributes) keys.emplace(attr);
  for (std::string_view mode : kFormFeedModes) keys.insert(std::string(kFormFeedMode) + "." + std::string(mode));
  for (std::string_view halftone : kHalftones) keys.insert(std::string(kHalftone) + "." + std::string(halftone));
  for (std::string_view type : kMediaTypes) keys.insert("media-type." + std::string(type));
  for (const char* key : {"print-quality", "print-quality.3", "print-quality.4", "print-quality.5"}) keys.insert(key);
  return keys;
}

TEST(Strings, ComeInEveryLanguageOfPapplsWebInterfaceAtTheirOwnPaths) {
  const std::array<std::string_view, 9> languages{"en", "de", "es", "fr", "it", "ja", "nb-NO", "pl", "tr"};
  // With equal counts and each listed language found below, the table holds these nine and nothing
  // else.
  ASSERT_EQ(stringsFiles().size(), languages.size());
  EXPECT_EQ(stringsFiles().front().language, "en");
  std::set<std::string_view> paths;
  for (std::string_view language : languages) {
    const StringsFile* f = findLanguage(language);
    ASSERT_NE(f, nullptr) << language;
    EXPECT_EQ(f->path, "/vk208-" + std::string(language) + ".strings");
    EXPECT_TRUE(paths.insert(f->path).second) << f->path;
    ASSERT_FALSE(f->text.empty()) << language;
    // PAPPL takes all three as C strings.
    for (std::string_view view : {f->language, f->path, f->text}) EXPECT_EQ(view.data()[view.size()], '\0') << view;
    // A NUL inside the text would end the C string early and drop the pairs after it.
    EXPECT_EQ(f->text.find('\0'), std::string_view::npos) << language;
  }
}

// Checks one direction: English may hold further keys, but none of the required ones may be
// missing.
TEST(Strings, EnglishLabelsEveryAttributeAndValueThePrinterOffers) {
  const auto en = english();
  ASSERT_FALSE(en.empty());
  for (const std::string& key : requiredKeys()) EXPECT_TRUE(en.contains(key)) << "no English label for " << key;
}

// PAPPL systems of their own, spooling in a scratch directory that goes
// with them.
class PapplSystems {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  PapplSystems()
      : dir_(std::filesystem::temp_directory_path() / ("vk208-resources-test-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~PapplSystems() {
    // The systems go before the directory they spool in. The error_code overload then keeps a
    // failed removal from throwing out of the destructor.
    systems_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PapplSystems(const PapplSystems&) = delete;
  PapplSystems& operator=(const PapplSystems&) = delete;

  // Spool directories are numbered by the systems created so far: 0, then 1. The pointer stays
  // owned by this object and may be null, so callers check it.
  pappl_system_t* create() {
    const std::string spool = (dir_ / std::to_string(systems_.size())).string();
    // Warnings go to the test's output: that is where PAPPL says which line
    // of a strings file it could not read.
    systems_.emplace_back(papplSystemCreate(PAPPL_SOPTIONS_NONE, "vk208-resources-test", 0, nullptr, spool.c_str(),
                                            "-", PAPPL_LOGLEVEL_WARN, nullptr, false));
    return systems_.back().get();
  }

 private:
  struct Delete {
    void operator()(pappl_system_t* system) const { papplSystemDelete(system); }
  };
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<pappl_system_t, Delete>> systems_{};
};

// What PAPPL's reader makes of each file: every pair as written, none
// dropped (a comment on a line of its own would end the file for it). Each
// file goes in under a language PAPPL has no strings of its own for, so
// that none of PAPPL's stands in front; the app adds its files before
// PAPPL's own (app/pappl_l10n.cpp), where they win the same way
// (tests/web/languages.mjs reads the pages).
TEST(Strings, LoadIntoPapplPairByPair) {
  PapplSystems systems;
  pappl_system_t* system = systems.create();
  ASSERT_NE(system, nullptr);
  std::vector<std::string> names;
  for (const StringsFile& f : stringsFiles()) {
    names.push_back("x-vk208-" + std::string(f.language));
    const std::string path = "/test" + std::string(f.path);
    papplSystemAddStringsData(system, path.c_str(), names.back().c_str(), f.text.data());
  }
  for (std::size_t i = 0; i < stringsFiles().size(); ++i) {
    const StringsFile& f = stringsFiles()[i];
    pappl_loc_t* loc = papplSystemFindLoc(system, names[i].c_str());
    ASSERT_NE(loc, nullptr) << f.language;
    const auto pairs = parseStrings(f.text).pairs;
    ASSERT_FALSE(pairs.empty()) << f.language;
    for (const auto& [key, value] : pairs) {
      EXPECT_EQ(papplLocGetString(loc, key.c_str()), value) << f.language << " " << key;
    }
  }
}

class Language : public testing::TestWithParam<StringsFile> {};

TEST_P(Language, ParsesAndHasExactlyTheKeysOfEnglish) {
  const StringsFile& file = GetParam();
  const ParsedStrings parsed = parseStrings(file.text);
  // Stops here on an error, since the key comparison below would run on an incomplete set of
  // pairs.
  ASSERT_EQ(parsed.error, "") << file.language;
  // gtest evaluates the message only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(parsed.duplicates.empty()) << file.language << ": " << parsed.duplicates.front();
  const auto en = english();
  // The two loops together compare the key sets in both directions.
  for (const auto& [key, value] : en) EXPECT_TRUE(parsed.pairs.contains(key)) << file.language << " lacks " << key;
  for (const auto& [key, value] : parsed.pairs) EXPECT_TRUE(en.contains(key)) << file.language << " has " << key << ", English not";
}

TEST_P(Language, ValuesAreNonEmptyUtf8AndTranslated) {
  // Words that are the same as in English in that language, and the names
  // of paper sizes that language keeps.
  const std::set<std::pair<std::string_view, std::string_view>> same_as_english{
      {"de", "print-quality.4"}, {"es", "print-quality.4"}, {"nb-NO", "print-quality.4"}, {"tr", "print-quality.4"},
      {"de", "print-quality.normal"}, {"es", "print-quality.normal"}, {"nb-NO", "print-quality.normal"},
      {"tr", "print-quality.normal"}, {"de", "Name"}, {"de", "Status"}, {"de", "Version %s"},
      {"de", "print-color-mode.bi-level"}, {"de", "print-content-optimize.text"},
      {"de", "printer-state-reasons.offline"}, {"es", "print-color-mode.color"}, {"fr", "Configuration"},
      {"fr", "Contact"}, {"fr", "Pages"}, {"fr", "Portrait"}, {"fr", "Version %s"}, {"fr", "orientation-requested"},
      {"fr", "orientation-requested.3"}, {"fr", "print-color-mode.monochrome"}, {"fr", "print-content-optimize.photo"},
      {"it", "Password"}, {"nb-NO", "Logging"}, {"nb-NO", "Status"}, {"pl", "printer-state-reasons.offline"},
      {"de", "media.na_legal_8.5x14in"}, {"de", "media.na_letter_8.5x11in"}, {"nb-NO", "media.na_legal_8.5x14in"},
      {"nb-NO", "media.na_letter_8.5x11in"}, {"pl", "media.na_legal_8.5x14in"}, {"pl", "media.na_letter_8.5x11in"},
      {"tr", "media.na_legal_8.5x14in"}, {"tr", "media.na_letter_8.5x11in"}};
  // Text with no word in it ("A4", "%s (%s%s)") is the same in every language.
  const auto wordless = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size()) {
        ++i;
      } else if ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')) {
        const bool paper_size = text[i] == 'A' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
        if (!paper_size) return false;
      }
    }
    return true;
  };
  const StringsFile& file = GetParam();
  const auto en = english();
  for (const auto& [key, value] : parseStrings(file.text).pairs) {
    EXPECT_FALSE(value.empty()) << file.language << " " << key;
    EXPECT_TRUE(validUtf8(value)) << file.language << " " << key;
    EXPECT_EQ(value.find_first_of("\n\t"), std::string::npos) << file.language << " " << key;
    if (file.language == "en" || !en.contains(key) || wordless(en.at(key))) continue;
    const bool allowed = same_as_english.contains({file.language, key});
    EXPECT_EQ(value == en.at(key), allowed)
        << file.language << " " << key << " = \"" << value << "\""
        << (allowed ? ": listed as the same as English but translated" : ": left in English");
  }
}

INSTANTIATE_TEST_SUITE_P(All, Language, testing::ValuesIn(stringsFiles().begin(), stringsFiles().end()),
                         [](const testing::TestParamInfo<StringsFile>& info) {
                           std::string name(info.param.language);
                           // gtest names may not contain a hyphen, so nb-NO becomes nb_NO.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vk208::app
