/*
 * Turns a job's IPP attributes into a plan of pages and per-page settings, and finds the reason to
 * refuse a request whose values do not fit. planProblem is the strict side: it stops at the first
 * bad value and hands back the attribute at fault. planFromAttributes is the lenient side: it
 * reports nothing and falls back to defaults or leaves out what it cannot read. From the finished
 * plan, printOrder lists the page numbers to print and requestForPage works out the settings for
 * one of them.
 */
#include "app/page_plan.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vk208::app {
namespace {

// With up to kMaxPageRanges ranges in each value, this bounds the page ranges of one request's
// overrides to 64 * 64 = 4096.
constexpr int kMaxOverrides = 64;

// Both ends count, so 2-4 holds 2, 3 and 4. An empty list holds no page; selected() has to treat
// that case itself.
bool inRanges(std::span<const PageRange> ranges, int page) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [page](const PageRange& r) { return page >= r.first && page <= r.last; });
}

// A missing attribute and one of another type both give an empty list, so callers can pass the
// result of a failed lookup straight in.
std::vector<PageRange> rangesOf(ipp_attribute_t* attr) {
  std::vector<PageRange> ranges;
  if (!attr || ippGetValueTag(attr) != IPP_TAG_RANGE) return ranges;
  for (int i = 0; i < ippGetCount(attr); ++i) {
    PageRange r;
    // ippGetRange returns the lower bound and writes the upper one through the pointer.
    r.first = ippGetRange(attr, i, &r.last);
    ranges.push_back(r);
  }
  return ranges;
}

// Why a list of page ranges is not one: each from 1 up, no range empty.
std::string rangesProblem(const char* name, ipp_attribute_t* attr, int most) {
  if (ippGetValueTag(attr) != IPP_TAG_RANGE) return std::string{name} + " must be ranges of page numbers (1-3).";
  if (ippGetCount(attr) > most) {
    return std::string{name} + " may hold at most " + std::to_string(most) + " ranges.";
  }
  // Judges each range alone: 0-2 fails for its start and 5-3 for its end, while 4-4 is one page.
  // Order and overlaps between ranges are left to planProblem, since overrides may list theirs
  // freely.
  for (const PageRange& r : rangesOf(attr)) {
    if (r.first < 1 || r.last < r.first) {
      return std::string{name} + " holds " + std::to_string(r.first) + "-" + std::to_string(r.last) +
             ": a range runs from page 1 or later up to a page no lower than its first.";
    }
  }
  return {};
}

// Pairs a reason with the status for values that are understood but not supported.
PlanProblem unsupported(ipp_attribute_t* attr, std::string text) {
  return {IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, std::move(text), attr};
}

// Problems inside a collection are reported against the whole overrides attribute, because the
// member at fault belongs to the nested collection and not to the request itself.
PlanProblem overrideProblem(ipp_attribute_t* overrides) {
  if (ippGetValueTag(overrides) != IPP_TAG_BEGIN_COLLECTION) {
    return unsupported(overrides, "overrides must be collections (pages and the settings for them).");
  }
  if (ippGetCount(overrides) > kMaxOverrides) {
    return unsupported(overrides, "overrides may hold at most " + std::to_string(kMaxOverrides) + " values.");
  }
  for (int i = 0; i < ippGetCount(overrides); ++i) {
    ipp_t* value = ippGetCollection(overrides, i);
    // Looked up under any type, so that pages of the wrong type get the message about ranges and
    // not the one about missing pages. It also comes before the member loop, as a lookup by name
    // moves the cursor that ippNextAttribute relies on.
    ipp_attribute_t* pages = ippFindAttribute(value, "pages", IPP_TAG_ZERO);
    if (!pages) return unsupported(overrides, "Each overrides value must say its pages.");
    if (std::string why = rangesProblem("overrides pages", pages, kMaxPageRanges); !why.empty()) {
      return unsupported(overrides, why);
    }
    for (ipp_attribute_t* member = ippFirstAttribute(value); member; member = ippNextAttribute(value)) {
      const char* name = ippGetName(member);
      if (!name || !std::strcmp(name, "pages")) continue;
      if (!std::strcmp(name, "document-numbers")) {
        // A job holds one document: ranges that name it or not are both fine.
        if (std::string why = rangesProblem("overrides document-numbers", member, kMaxPageRanges); !why.empty()) {
          return unsupported(overrides, why);
        }
      } else if (!std::strcmp(name, "print-quality")) {
        // Read before the type is known; the value counts only once the tag and the single count
        // have passed too.
        const int q = ippGetInteger(member, 0);
        if (ippGetValueTag(member) != IPP_TAG_ENUM || ippGetCount(member) != 1 || q < IPP_QUALITY_DRAFT ||
            q > IPP_QUALITY_HIGH) {
          return unsupported(overrides, "overrides print-quality must be 3 (draft), 4 (normal) or 5 (high).");
        }
      } else if (!std::strcmp(name, "print-darkness")) {
        const int d = ippGetInteger(member, 0);
        if (ippGetValueTag(member) != IPP_TAG_INTEGER || ippGetCount(member) != 1 || d < -100 || d > 100) {
          return unsupported(overrides, "overrides print-darkness must be a number from -100 to 100.");
        }
      } else {
        return unsupported(overrides, std::string{"overrides cannot set "} + name +
                                          " per page; this printer takes print-quality and print-darkness.");
      }
    }
  }
  return {};
}

}  // namespace

bool PagePlan::selected(int page) const { return ranges.empty() || inRanges(ranges, page); }

// Takes the largest end and not the last one listed, so the result does not depend on order: 7-9
// and 2-3 give 9. INT_MAX stands for no limit.
int PagePlan::lastWanted() const {
  if (ranges.empty()) return INT_MAX;
  int last = 0;
  for (const PageRange& r : ranges) last = std::max(last, r.last);
  return last;
}

// For pages 1 to 3 and two copies, collated gives 1 2 3 1 2 3 and uncollated gives 1 1 2 2 3 3.
// Ranges past the document's end add nothing, so the result can be empty.
std::vector<int> printOrder(const PagePlan& plan, int pages) {
  std::vector<int> chosen;
  for (int p = 1; p <= pages; ++p) {
    if (plan.selected(p)) chosen.push_back(p);
  }
  // A count of zero or less prints as one copy, and the cast to an unsigned size below cannot
  // wrap.
  const int copies = std::max(1, plan.copies);
  std::vector<int> order;
  order.reserve(chosen.size() * static_cast<std::size_t>(copies));
  if (plan.collated) {
    for (int c = 0; c < copies; ++c) order.insert(order.end(), chosen.begin(), chosen.end());
  } else {
    for (int p : chosen) order.insert(order.end(), static_cast<std::size_t>(copies), p);
  }
  return order;
}

// Each setting is won separately. With 1-5 at quality 5 listed before 3-3 at quality 3 and
// darkness 20, page 3 prints at quality 5 and darkness 20.
JobRequest requestForPage(const JobRequest& job, std::span<const PageOverride> overrides, int page) {
  JobRequest request = job;
  bool quality = false;
  bool darkness = false;
  for (const PageOverride& o : overrides) {
    if (!inRanges(o.pages, page)) continue;
    if (o.print_quality && !quality) {
      request.print_quality = *o.print_quality;
      quality = true;
    }
    if (o.print_darkness && !darkness) {
      request.print_darkness = *o.print_darkness;
      darkness = true;
    }
  }
  return request;
}

PlanProblem planProblem(ipp_t* request) {
  if (ipp_attribute_t* ranges = ippFindAttribute(request, "page-ranges", IPP_TAG_ZERO)) {
    if (std::string why = rangesProblem("page-ranges", ranges, kMaxPageRanges); !why.empty()) {
      return unsupported(ranges, why);
    }
    const std::vector<PageRange> list = rangesOf(ranges);
    // Comparing neighbours is enough because rangesProblem has already shown that no range runs
    // backwards. 1-3,4-6 passes, while 1-3,3-5 fails as 3 is not above 3.
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i].first <= list[i - 1].last) {
        return {IPP_STATUS_ERROR_BAD_REQUEST, "page-ranges must list its ranges in ascending order, without overlaps.",
                ranges};
      }
    }
  }
  if (ipp_attribute_t* overrides = ippFindAttribute(request, "overrides", IPP_TAG_ZERO)) {
    return overrideProblem(overrides);
  }
  return {};
}

PagePlan planFromAttributes(ipp_attribute_t* page_ranges, ipp_attribute_t* copies, ipp_attribute_t* handling,
                            ipp_attribute_t* overrides) {
  PagePlan plan;
  plan.ranges = rangesOf(page_ranges);
  // Copies are held within 1 to 999: 0 becomes 1 and 5000 becomes 999. Another type leaves the
  // default of 1.
  if (copies && ippGetValueTag(copies) == IPP_TAG_INTEGER) plan.copies = std::clamp(ippGetInteger(copies, 0), 1, 999);
  const char* mdh = handling ? ippGetString(handling, 0, nullptr) : nullptr;
  // Only this one keyword turns collation off; a missing or different value keeps it on.
  plan.collated = !(mdh && !std::strcmp(mdh, "separate-documents-uncollated-copies"));
  if (overrides && ippGetValueTag(overrides) == IPP_TAG_BEGIN_COLLECTION) {
    for (int i = 0; i < ippGetCount(overrides); ++i) {
      ipp_t* value = ippGetCollection(overrides, i);
      ipp_attribute_t* docs = ippFindAttribute(value, "document-numbers", IPP_TAG_RANGE);
      // Without document-numbers the override applies; with them it must include document 1.
      if (docs && !inRanges(rangesOf(docs), 1)) continue;
      PageOverride o;
      o.pages = rangesOf(ippFindAttribute(value, "pages", IPP_TAG_RANGE));
      if (ipp_attribute_t* q = ippFindAttribute(value, "print-quality", IPP_TAG_ENUM)) o.print_quality = ippGetInteger(q, 0);
      if (ipp_attribute_t* d = ippFindAttribute(value, "print-darkness", IPP_TAG_INTEGER)) {
        o.print_darkness = ippGetInteger(d, 0);
      }
      // An override without readable pages could never match a page, so it is dropped.
      if (!o.pages.empty()) plan.overrides.push_back(std::move(o));
    }
  }
  return plan;
}

}  // namespace vk208::app
