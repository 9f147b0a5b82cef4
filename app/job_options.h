// The printer's settings as IPP presents them, and how a job's IPP
// attributes become the filter's command line: the PPD page size name and
// the Zp options. Pure functions, so the mapping can be read and tested
// without a server.
#pragma once

#include "base/job_vocabulary.h"
#include "base/paper.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vk208::app {

// Vendor attributes of the driver, in IPP keyword style (base/job_vocabulary.h
// holds them with the filter options they become). Each has NAME-supported
// and NAME-default printer attributes and may be sent as a job attribute.
inline constexpr std::string_view kTwoPly = kTwoPlyOption.ipp;              // boolean
inline constexpr std::string_view kFormFeedMode = kFormFeedOption.ipp;      // keyword
inline constexpr std::string_view kPaperFeed = kPaperFeedOption.ipp;        // 0..4 half inches
inline constexpr std::string_view kPerforation = kPerforationOption.ipp;    // boolean
inline constexpr std::string_view kNegative = kNegativeOption.ipp;          // boolean
inline constexpr std::string_view kMirror = kMirrorOption.ipp;              // boolean
inline constexpr std::string_view kHalftone = kHalftoneOption.ipp;          // keyword
inline constexpr std::array<std::string_view, kVendorOptionCount> kVendorAttributes = [] {
  std::array<std::string_view, kVendorOptionCount> names{};
  std::size_t n = 0;
  for (const JobOption& option : kJobOptions) {
    if (!option.ipp.empty()) names[n++] = option.ipp;
  }
  return names;
}();

// The IPP values of a keyword option's choices, after any value of its own
// that has no choice (kFormFeedAuto).
template <std::size_t N>
constexpr std::array<std::string_view, N> ippKeywords(const JobOption& option, std::string_view first = {}) {
  std::array<std::string_view, N> values{};
  std::size_t n = 0;
  if (!first.empty()) values[n++] = first;
  for (const OptionChoice& choice : option.choices) values[n++] = choice.ipp;
  return values;
}

// vk208-form-feed-mode values; "auto" leaves the mode to the paper kind.
inline constexpr std::array<std::string_view, kFormFeedChoices.size() + 1> kFormFeedModes =
    ippKeywords<kFormFeedChoices.size() + 1>(kFormFeedOption, kFormFeedAuto);

// vk208-halftone values: what print-quality normal prints.
inline constexpr std::array<std::string_view, kHalftoneChoices.size()> kHalftones =
    ippKeywords<kHalftoneChoices.size()>(kHalftoneOption);
inline constexpr std::string_view kDefaultHalftone = kHalftoneOption.ippDefault;

// media-type values, one per paper kind of the PPD.
inline constexpr std::array<std::string_view, kPaperKinds.size()> kMediaTypes = [] {
  std::array<std::string_view, kPaperKinds.size()> types{};
  for (std::size_t k = 0; k < kPaperKinds.size(); ++k) types[k] = kPaperKinds[k].ippMediaType;
  return types;
}();

inline constexpr int kDefaultDarknessConfigured = 50;

// What a job asks for, in IPP's terms.
struct JobRequest {
  std::string media_size;      // PWG media size name, e.g. na_letter_8.5x11in
  int media_width = 0;         // hundredths of millimetres, for custom sizes
  int media_length = 0;
  std::string media_type;      // one of kMediaTypes (anything else prints as stationery)
  int print_quality = 4;       // IPP enum: 3 draft, 4 normal (the default), 5 high
  int darkness_configured = kDefaultDarknessConfigured;  // 0..100
  int print_darkness = 0;      // -100..100
  std::vector<std::pair<std::string, std::string>> vendor;  // the job's vendor attribute values, as strings
  // The printer's NAME-default values, for the vendor attributes the job
  // does not set.
  std::vector<std::pair<std::string, std::string>> vendor_defaults;
};

// What the filter is run with.
struct FilterRequest {
  std::string page_size;  // PPD page size name
  std::string options;    // argv[5] of the filter, "media=... Zp...=..."
};

// The job's value of a vendor attribute, else the printer's default, else
// empty.
std::string_view vendorValue(const JobRequest& job, std::string_view name);

// ZpDensity = clamp(round((configured + print-darkness) / 10), 0, 10).
int densityFor(int darkness_configured, int print_darkness);

FilterRequest filterRequest(const JobRequest& job);

}  // namespace vk208::app
