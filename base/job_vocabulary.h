// The job options' vocabulary, written down once: for each option the
// filter reads, its PPD keyword (the CUPS option of argv[5]), the vendor IPP
// attribute the Printer Application offers for it, and each choice's PPD
// text, IPP value and the value the filter's settings record takes. The
// filter parses argv[5] with these tables, the app writes argv[5] with them,
// and the benchmarks and the app's test page name the choices from them.
// The paper kinds' IPP media types are in base/paper.h.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/paper.h"

namespace vk208 {

// The form-feed mode of a job, as its settings record carries it.
enum FormFeedMode : int {
  kFormFeedNo = 0,
  kFormFeedFixed = 1,
  kFormFeedEnd = 2,
  kFormFeedRet = 3,
};

// The halftone method of a job, as its settings record carries it.
enum HalftoneKind : int {
  kHalftoneUnknown = 0,
  kHalftoneBinary = 1,
  kHalftoneDither = 2,
  kHalftoneErrorDiffusion = 3,
};

// One choice of an option. ipp is empty where IPP has no value for it (the
// app derives those options from standard attributes, or never sends them).
struct OptionChoice {
  std::string_view ipp;  // the IPP value, as ippAttributeString writes it
  std::string_view ppd;  // the PPD choice, as argv[5] carries it
  int value;             // what the filter's settings record takes
};

// One option. The PPD and IPP names are string literals, so data() may be
// handed to C functions that want a terminated string.
struct JobOption {
  std::string_view ppd;       // the PPD option keyword
  std::string_view ipp;       // the vendor IPP attribute; empty: none
  std::string_view ippDefault;  // the attribute's NAME-default value
  std::span<const OptionChoice> choices;
};

inline constexpr std::array<OptionChoice, 2> kEnableChoices{{{"false", "Disable", 0}, {"true", "Enable", 1}}};
inline constexpr std::array<OptionChoice, 2> kOnOffChoices{{{"false", "OFF", 0}, {"true", "ON", 1}}};

// "auto", the IPP default, has no PPD choice: the filter then follows the
// paper kind.
inline constexpr std::string_view kFormFeedAuto = "auto";
inline constexpr std::array<OptionChoice, 4> kFormFeedChoices{{
    {"none", "No", kFormFeedNo},
    {"fixed", "Fixed", kFormFeedFixed},
    {"end", "End", kFormFeedEnd},
    {"retract", "Ret", kFormFeedRet},
}};

// Half inches of paper fed after the job.
inline constexpr std::array<OptionChoice, 5> kPaperFeedChoices{{
    {"0", "None", 0},
    {"1", "1", 1},
    {"2", "2", 2},
    {"3", "3", 3},
    {"4", "4", 4},
}};

// What print-quality normal prints. Desktop clients send normal whatever the
// printer's print-quality-default (CUPS's driverless PPD fixes it), so the
// printer's halftone is a vendor attribute, and its default is the classic
// PPD's.
inline constexpr std::array<OptionChoice, 3> kHalftoneChoices{{
    {"threshold", "ZpBinary", kHalftoneBinary},
    {"dither", "ZpDither", kHalftoneDither},
    {"error-diffusion", "ZpErrorDiffusion", kHalftoneErrorDiffusion},
}};

inline constexpr std::array<OptionChoice, 11> kDensityChoices{{
    {"", "0", 0}, {"", "1", 1}, {"", "2", 2}, {"", "3", 3}, {"", "4", 4},  {"", "5", 5},
    {"", "6", 6}, {"", "7", 7}, {"", "8", 8}, {"", "9", 9}, {"", "10", 10},
}};

inline constexpr std::array<OptionChoice, 5> kPaperSizeTypeChoices{{
    {"", "ZpInfiniteSize", kPaperInfinite},
    {"", "ZpCutSize", kPaperCut},
    {"", "ZpRollSize", kPaperRoll},
    {"", "ZpPerforatedSize", kPaperPerforated},
    {"", "ZpCustomSize", kPaperCustom},
}};

inline constexpr JobOption kTwoPlyOption{"ZpMedia", "vk208-two-ply", "false", kEnableChoices};
inline constexpr JobOption kFormFeedOption{"ZpFormFeedMode", "vk208-form-feed-mode", kFormFeedAuto, kFormFeedChoices};
inline constexpr JobOption kPaperFeedOption{"ZpPaperFeed", "vk208-paper-feed", "0", kPaperFeedChoices};
inline constexpr JobOption kPerforationOption{"ZpPerforated", "vk208-perforation", "false", kOnOffChoices};
inline constexpr JobOption kNegativeOption{"ZpReversal", "vk208-negative", "false", kOnOffChoices};
inline constexpr JobOption kMirrorOption{"ZpMirror", "vk208-mirror", "false", kOnOffChoices};
inline constexpr JobOption kHalftoneOption{"ZpHalftonePattern", "vk208-halftone", kHalftoneChoices[2].ipp,
                                           kHalftoneChoices};
// The density follows print-darkness and darkness-configured.
inline constexpr JobOption kDensityOption{"ZpDensity", "", "", kDensityChoices};
// The paper kind follows media-type (base/paper.h); the app names it only
// where the page size cannot.
inline constexpr JobOption kPaperSizeTypeOption{"ZpPaperSizeType", "", "", kPaperSizeTypeChoices};

// Every option, the vendor attributes first in the order the printer lists
// them.
inline constexpr std::array<JobOption, 9> kJobOptions{
    kTwoPlyOption, kFormFeedOption, kPaperFeedOption, kPerforationOption, kNegativeOption,
    kMirrorOption, kHalftoneOption, kDensityOption,   kPaperSizeTypeOption,
};

// The choice with that PPD text; null for any other text (exact and case
// sensitive, as the filter always matched).
constexpr const OptionChoice* choiceByPpd(const JobOption& option, std::string_view ppd) {
  for (const OptionChoice& choice : option.choices) {
    if (choice.ppd == ppd) return &choice;
  }
  return nullptr;
}

// The choice with that IPP value; null for any other value or an empty one.
constexpr const OptionChoice* choiceByIpp(const JobOption& option, std::string_view ipp) {
  if (ipp.empty()) return nullptr;
  for (const OptionChoice& choice : option.choices) {
    if (choice.ipp == ipp) return &choice;
  }
  return nullptr;
}

// The PPD text of a value; empty for a value the option does not have.
// (The text, not the choice: under GCC's sanitizers a null test of a pointer
// into a constant array is no constant expression, and the benchmark's table
// is one.)
constexpr std::string_view ppdChoice(const JobOption& option, int value) {
  for (const OptionChoice& choice : option.choices) {
    if (choice.value == value) return choice.ppd;
  }
  return {};
}

// How many options have a vendor IPP attribute.
inline constexpr std::size_t kVendorOptionCount = [] {
  std::size_t n = 0;
  for (const JobOption& option : kJobOptions) n += option.ipp.empty() ? 0 : 1;
  return n;
}();

}  // namespace vk208
