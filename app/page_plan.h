// Which pages of a document a job prints, how often, in which order, and
// with which settings each: the job's page-ranges, copies,
// multiple-document-handling and overrides, read from its IPP attributes
// and checked the way a Print-Job must be refused for them. Every document
// format prints through the same plan, so the pages a job asks for are the
// pages it gets.
#pragma once

#include "app/job_options.h"

#include <cups/cups.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vk208::app {

struct PageRange {
  int first = 1;
  int last = 1;
};

// How many ranges a page-ranges value may hold (max-page-ranges-supported).
inline constexpr int kMaxPageRanges = 64;

// The settings one page may print with instead of the job's (an overrides
// value); the members not set keep the job's.
struct PageOverride {
  std::vector<PageRange> pages;
  std::optional<int> print_quality;   // IPP enum 3..5
  std::optional<int> print_darkness;  // -100..100
};

// overrides-supported: "pages", "document-numbers" (a job holds one
// document, number 1: an override naming others applies to none) and the
// members applied per page.
inline constexpr std::array<const char*, 4> kOverridesSupported{"document-numbers", "pages", "print-quality",
                                                                "print-darkness"};

struct PagePlan {
  std::vector<PageRange> ranges;  // empty: every page
  int copies = 1;
  bool collated = true;  // separate-documents-collated-copies
  std::vector<PageOverride> overrides;

  // Whether the job prints page `page` (1-based) of the document.
  bool selected(int page) const;
  // No page after this one prints: the document need not be read further.
  int lastWanted() const;
  // Every page, once, with the job's own settings.
  bool everything() const { return ranges.empty() && copies == 1 && overrides.empty(); }
};

// The document's pages in the order they print, copies included, for a
// document of `pages` pages.
std::vector<int> printOrder(const PagePlan& plan, int pages);

// The job's request with the overrides that name `page` applied (the first
// that sets a member wins, as overrides are listed in order of precedence).
JobRequest requestForPage(const JobRequest& job, std::span<const PageOverride> overrides, int page);

// Why a Print-Job, Validate-Job or Create-Job cannot be taken for its
// page-ranges or overrides: the status and a one-line reason, or
// IPP_STATUS_OK. `attribute` is the request's attribute at fault.
struct PlanProblem {
  ipp_status_t status = IPP_STATUS_OK;
  std::string text;
  ipp_attribute_t* attribute = nullptr;
};
PlanProblem planProblem(ipp_t* request);

// The plan of a job, from its attributes (an ipp_t of job attributes, as
// PAPPL keeps them); what it cannot read prints as if absent.
PagePlan planFromAttributes(ipp_attribute_t* page_ranges, ipp_attribute_t* copies, ipp_attribute_t* handling,
                            ipp_attribute_t* overrides);

}  // namespace vk208::app
