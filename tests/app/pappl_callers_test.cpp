// The app's replacements of libcups functions change what libpappl asks of
// libcups, nothing else: the app's own calls, as every other caller's
// (this test's, linked with the same objects), reach libcups unchanged.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <cups/ipp.h>

#include <string>
#include <vector>

namespace {

TEST(PapplCallers, OtherCallersReachLibcupsUnchanged) {
  ipp_t* ipp = ippNew();
  const char* const languages[] = {"en", "de"};
  EXPECT_NE(ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE, "printer-strings-languages-supported", 2, nullptr,
                          languages),
            nullptr);
  EXPECT_EQ(ippGetInteger(ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-id", 0), 0), 0);
  ippDelete(ipp);

  // More names than the cap PAPPL's requests get: all of them are kept.
  ipp_t* request = ippNew();
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) names.push_back("name-" + std::to_string(i));
  std::vector<const char*> values;
  for (const std::string& name : names) values.push_back(name.c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(values.size()),
                nullptr, values.data());
  cups_array_t* requested = ippCreateRequestedArray(request);
  ASSERT_NE(requested, nullptr);
  EXPECT_EQ(cupsArrayCount(requested), 1500);
  EXPECT_FALSE(cupsArrayFind(requested, const_cast<char*>("printer-strings-uri")));
  cupsArrayDelete(requested);
  ippDelete(request);
}

}  // namespace
