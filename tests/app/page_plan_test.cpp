// Which page-ranges and overrides a job is refused for, and which pages
// print in which order with which settings, checked without a server on
// requests built with libcups.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <memory>
#include <ostream>
#include <vector>

#include "app/page_plan.h"
#include "base/cups_handles.h"

namespace vk208::app {
namespace {

using Ipp = IppHandle;

// Puts the ranges into one multi-valued attribute: ippAddRange creates it with the first range,
// then ippSetRange appends the others one index at a time. The list must not be empty, because
// lower[0] and upper[0] are read without a check. ippSetRange takes the attribute's address
// because growing it may move it.
Ipp withRanges(const std::vector<PageRange>& ranges) {
  Ipp request{ippNewRequest(IPP_OP_PRINT_JOB)};
  std::vector<int> lower;
  std::vector<int> upper;
  for (const PageRange& r : ranges) {
    lower.push_back(r.first);
    upper.push_back(r.last);
  }
  ipp_attribute_t* attr = ippAddRange(request.get(), IPP_TAG_JOB, "page-ranges", lower[0], upper[0]);
  for (std::size_t i = 1; i < ranges.size(); ++i) ippSetRange(request.get(), &attr, static_cast<int>(i), lower[i], upper[i]);
  return request;
}

struct RangesCase {
  const char* name;
  std::vector<PageRange> ranges;
  ipp_status_t status;
};
void PrintTo(const RangesCase& c, std::ostream* os) { *os << c.name; }

class PageRangesTest : public testing::TestWithParam<RangesCase> {};

TEST_P(PageRangesTest, TakesWhatIppAllows) {
  const RangesCase& c = GetParam();
  Ipp request = withRanges(c.ranges);
  EXPECT_EQ(planProblem(request.get()).status, c.status) << planProblem(request.get()).text;
}

// Gives single even pages, 2-2, 4-4, 6-6 and so on. The odd page left between neighbours keeps the
// list ascending and free of overlaps, so only its length can get it refused.
std::vector<PageRange> many(int count) {
  std::vector<PageRange> ranges;
  for (int i = 1; i <= count; ++i) ranges.push_back({2 * i, 2 * i});
  return ranges;
}

// Two kinds of refusal are kept apart. A range wrong in itself, or one too many, is an
// attributes-or-values error; ranges that are each valid but badly ordered, such as 1-3 followed
// by 3-4 sharing page 3, are a bad request.
INSTANTIATE_TEST_SUITE_P(
    Values, PageRangesTest,
    testing::Values(RangesCase{"one", {{3, 3}}, IPP_STATUS_OK}, RangesCase{"several", {{1, 1}, {3, 9}}, IPP_STATUS_OK},
                    RangesCase{"as_many_as_advertised", many(kMaxPageRanges), IPP_STATUS_OK},
                    RangesCase{"one_too_many", many(kMaxPageRanges + 1), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
                    RangesCase{"page_zero", {{0, 2}}, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
                    RangesCase{"backwards", {{3, 2}}, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
                    RangesCase{"descending", {{3, 4}, {1, 2}}, IPP_STATUS_ERROR_BAD_REQUEST},
                    RangesCase{"overlapping", {{1, 3}, {3, 4}}, IPP_STATUS_ERROR_BAD_REQUEST}),
    [](const testing::TestParamInfo<RangesCase>& info) { return info.param.name; });

TEST(Overrides, TakesPagesWithTheMembersAppliedPerPage) {
  Ipp request{ippNewRequest(IPP_OP_PRINT_JOB)};
  ipp_t* value = ippNew();
  ippAddRange(value, IPP_TAG_ZERO, "pages", 2, 3);
  ippAddInteger(value, IPP_TAG_ZERO, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_DRAFT);
  ippAddCollection(request.get(), IPP_TAG_JOB, "overrides", value);
  // The request holds its own reference to the collection, so this drops only the test's.
  ippDelete(value);
  EXPECT_EQ(planProblem(request.get()).status, IPP_STATUS_OK);

  // One override names its pages but carries a member that is refused; the other has an accepted
  // member but no pages to apply it to.
  for (const char* member : {"media", "pages-missing"}) {
    Ipp bad{ippNewRequest(IPP_OP_PRINT_JOB)};
    ipp_t* v = ippNew();
    if (std::string{member} == "media") {
      ippAddRange(v, IPP_TAG_ZERO, "pages", 1, 1);
      ippAddString(v, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media", nullptr, "iso_a4_210x297mm");
    } else {
      ippAddInteger(v, IPP_TAG_ZERO, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_DRAFT);
    }
    ippAddCollection(bad.get(), IPP_TAG_JOB, "overrides", v);
    ippDelete(v);
    EXPECT_EQ(planProblem(bad.get()).status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << member;
  }
}

TEST(PrintOrder, CopiesCollatedOrNotAndRangesBeyondTheEnd) {
  PagePlan plan;
  // With five pages, 5-9 shrinks to page 5, so one copy is 2, 3, 5. Uncollated copies repeat each
  // page before the next one.
  plan.ranges = {{2, 3}, {5, 9}};
  plan.copies = 2;
  EXPECT_EQ(printOrder(plan, 5), (std::vector<int>{2, 3, 5, 2, 3, 5}));
  plan.collated = false;
  EXPECT_EQ(printOrder(plan, 5), (std::vector<int>{2, 2, 3, 3, 5, 5}));
  // A one-page document has none of the wanted pages, so nothing prints; lastWanted still gives 9,
  // as it is not told the document's length.
  EXPECT_EQ(printOrder(plan, 1), std::vector<int>{});
  EXPECT_EQ(plan.lastWanted(), 9);
}

TEST(RequestForPage, TheFirstOverrideNamingThePageWins) {
  JobRequest job;
  job.print_quality = IPP_QUALITY_NORMAL;
  // Page 3 is in both overrides. The first sets its quality, but leaves darkness unset, so 50
  // comes from the second: the winner is picked for each setting, not for the whole override.
  const std::vector<PageOverride> overrides{{{{2, 3}}, IPP_QUALITY_DRAFT, std::nullopt},
                                            {{{3, 4}}, IPP_QUALITY_HIGH, 50}};
  EXPECT_EQ(requestForPage(job, overrides, 1).print_quality, IPP_QUALITY_NORMAL);
  EXPECT_EQ(requestForPage(job, overrides, 3).print_quality, IPP_QUALITY_DRAFT);
  EXPECT_EQ(requestForPage(job, overrides, 3).print_darkness, 50);
  EXPECT_EQ(requestForPage(job, overrides, 4).print_quality, IPP_QUALITY_HIGH);
}

}  // namespace
}  // namespace vk208::app
