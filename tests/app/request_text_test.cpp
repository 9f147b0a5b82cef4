// Which client text the app refuses before PAPPL can save it, checked
// without a server: tables of values for each IPP syntax, printer names and
// definitions, and whole requests and forms built with libcups.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <memory>
#include <ostream>
#include <string>

#include "app/request_text.h"

namespace vk208::app {
namespace {

// Holds textFault, printerNameProblem, printerDefinitionProblem, requestTextProblem and
// formTextProblem to one convention: an empty string accepts the input, and other text is the
// reason for refusing it. A table feeds single values to textFault by kind. The later tests build
// printer lines, IPP messages and web form options, and where the culprit matters they look for
// its name in the reason. Each test makes its own input, so the tests can run in whatever order.
struct FaultCase {
  const char* name;
  TextKind kind;
  std::string value;
  std::string fault;  // a part of the reason, "" = accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class TextFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(TextFaultTest, RefusesWhatTheStateFileCannotHold) {
  const FaultCase& c = GetParam();
  const std::string fault = textFault(c.kind, c.value);
  // The accepted case needs its own exact comparison: searching for an empty fragment succeeds in
  // whatever string, so the branch below would pass even when a good value is refused.
  if (c.fault.empty()) {
    EXPECT_EQ(fault, "");
  } else {
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

// Expected ahead of the syntax reasons: uri_newline also breaks the URI syntax, yet must be
// reported with this one.
const std::string kControl = "control character";

// Pairs such as name_255 and name_256 pin each limit from both sides, in bytes. The 255 quotes
// pass, so escaping does not count towards a value's own limit. name_nul gives its length because
// a plain literal would end at the NUL. TextLines takes CR and LF only as a pair; either one alone
// is refused. The row names become test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, TextFaultTest,
    testing::Values(
        FaultCase{"name_plain", TextKind::Name, "report.pdf", ""},
        FaultCase{"name_file_syntax", TextKind::Name, "Q3 \"final\" \\ </Printer> <Printer id=9> #1", ""},
        FaultCase{"name_utf8", TextKind::Name, "Bur\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", ""},
        FaultCase{"name_newline", TextKind::Name, "report.pdf\n</Printer>\nDefaultPrinterID 9", kControl},
        FaultCase{"name_cr", TextKind::Name, "report.pdf\rDefaultPrinterID 9", kControl},
        FaultCase{"name_tab", TextKind::Name, "a\tb", kControl},
        FaultCase{"name_nul", TextKind::Name, std::string{"a\0b", 3}, kControl},
        FaultCase{"name_del", TextKind::Name, "a\x7f", kControl},
        FaultCase{"name_255", TextKind::Name, std::string(255, '"'), ""},
        FaultCase{"name_256", TextKind::Name, std::string(256, 'x'), "longer than 255 bytes"},
        FaultCase{"name_bad_utf8", TextKind::Name, "caf\xe9", "UTF-8"},
        FaultCase{"name_overlong", TextKind::Name, "\xc0\xaf", "UTF-8"},
        FaultCase{"name_surrogate", TextKind::Name, "\xed\xa0\x80", "UTF-8"},
        FaultCase{"name_cut_sequence", TextKind::Name, "\xe2\x82", "UTF-8"},
        FaultCase{"text_1023", TextKind::Text, std::string(1023, 'x'), ""},
        FaultCase{"text_1024", TextKind::Text, std::string(1024, 'x'), "longer than 1023 bytes"},
        FaultCase{"text_crlf", TextKind::Text, "a\r\nb", kControl},
        FaultCase{"vcard_crlf", TextKind::TextLines, "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n", ""},
        FaultCase{"vcard_lf", TextKind::TextLines, "BEGIN:VCARD\r\nFN:Ann\n</Printer>\r\n", kControl},
        FaultCase{"vcard_cr", TextKind::TextLines, "FN:Ann\r", kControl},
        FaultCase{"keyword_plain", TextKind::Keyword, "error-diffusion", ""},
        FaultCase{"keyword_space", TextKind::Keyword, "dither x", "not a keyword"},
        FaultCase{"keyword_empty", TextKind::Keyword, "", "not a keyword"},
        FaultCase{"token_newline", TextKind::Token, "main\n", kControl},
        FaultCase{"mime_plain", TextKind::Mime, "application/pdf", ""},
        FaultCase{"mime_parameter", TextKind::Mime, "text/plain; charset=utf-8", ""},
        FaultCase{"mime_space", TextKind::Mime, "application/pdf Q3", "not a media type"},
        FaultCase{"mime_no_subtype", TextKind::Mime, "application/", "not a media type"},
        FaultCase{"uri_socket", TextKind::Uri, "socket://192.0.2.1:9100", ""},
        FaultCase{"uri_geo", TextKind::Uri, "geo:1,2", ""},
        FaultCase{"uri_file", TextKind::Uri, "file:///var/tmp/x.prn", ""},
        FaultCase{"uri_space", TextKind::Uri, "geo:1,2 </Printer>", "not a valid URI"},
        FaultCase{"uri_newline", TextKind::Uri, "socket://192.0.2.1:9100\n</Printer>", kControl},
        FaultCase{"short_64", TextKind::Short, std::string(64, 'a'), "longer than 63 bytes"},
        FaultCase{"octets_newline", TextKind::Octets, "dither\n</Printer>", kControl},
        FaultCase{"form_1023", TextKind::Form, std::string(1023, 'A'), ""},
        FaultCase{"form_split", TextKind::Form, std::string(2038, 'A') + "DefaultPrinterID 2",
                  "longer than 1023 bytes"},
        FaultCase{"form_newline", TextKind::Form, "Room 2\r\n", kControl}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string{info.param.name}; });

TEST(PrinterName, EmptyAndUnaddressableNamesAreRefused) {
  EXPECT_EQ(printerNameProblem("Office"), "");
  EXPECT_EQ(printerNameProblem("1st floor"), "");
  EXPECT_EQ(printerNameProblem("Bureau \xc3\xa9t\xc3\xa9"), "");
  // The longest name accepted is 127 bytes, and the last check refuses 128. That is tighter than
  // the 255 bytes textFault allows for TextKind::Name.
  EXPECT_EQ(printerNameProblem(std::string(127, 'p')), "");
  EXPECT_NE(printerNameProblem(""), "");
  // A name can be refused without being empty: spaces, slashes, '?', '#' or underscores alone do
  // not make one, though a space inside "1st floor" is fine.
  EXPECT_NE(printerNameProblem(" "), "");
  EXPECT_NE(printerNameProblem("/// ?#"), "");
  EXPECT_NE(printerNameProblem("__"), "");
  EXPECT_NE(printerNameProblem("Office\nPrinter"), "");
  EXPECT_NE(printerNameProblem(std::string(128, 'p')), "");
}

TEST(PrinterDefinition, TheStateLineMustFitWhatPapplReads) {
  const std::string uri = "socket://192.0.2.1:9100";
  EXPECT_EQ(printerDefinitionProblem("Office", "MFG:VK;MDL:VK208;", uri, "vk208"), "");
  // <Printer id="" name="" did="" uri="" driver=""> is 47 bytes, the id up
  // to 10 more: 2046 leave 1989 for the values ("Office", "vk208", a device
  // ID of 1023 bytes and the URI).
  const std::string did(1023, 'x');
  // The values fill the line exactly: 1989 - 6 - 5 - 1023 - 23 - 1 leaves 931 'y', so the URI is
  // 955 bytes and the line with a ten-digit id is 2046.
  const std::string longest = uri + "/" + std::string(1989 - 6 - 5 - did.size() - uri.size() - 1, 'y');
  EXPECT_EQ(printerDefinitionProblem("Office", did, longest, "vk208"), "");
  EXPECT_NE(printerDefinitionProblem("Office", did, longest + "y", "vk208"), "");
  // No byte is spare beside the longest URI, so one more character in the name is too much, even
  // before its escape is counted.
  EXPECT_NE(printerDefinitionProblem("Office\\", did, longest, "vk208"), "");
  // Unescaped, these values come to 1034 bytes and would fit. Each quote takes two bytes once
  // escaped, which makes 2034, over the 1989 available.
  EXPECT_NE(printerDefinitionProblem("Office", std::string(1000, '"'), uri, "vk208"), "");
  // Short enough to fit, so only the control character can refuse this one and the URI after it.
  EXPECT_NE(printerDefinitionProblem("Office", "MDL:VK208;\n</Printer>", uri, "vk208"), "");
  EXPECT_NE(printerDefinitionProblem("Office", "", "socket://192.0.2.1:9100/\n", "vk208"), "");
  EXPECT_NE(printerDefinitionProblem("", "", uri, "vk208"), "");
}

using Ipp = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// The caller owns the message, and ippDelete frees it with the attributes added later. Both
// strings set here are acceptable, so a refusal in a test comes from what that test adds.
Ipp request(ipp_op_t op) {
  Ipp r{ippNewRequest(op), &ippDelete};
  ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/ipp/print/vk208");
  ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "owner");
  return r;
}

TEST(RequestText, EveryGroupAndCollectionMemberIsChecked) {
  Ipp good = request(IPP_OP_PRINT_JOB);
  ippAddString(good.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "report \"Q3\" </Printer>");
  EXPECT_EQ(requestTextProblem(good.get()), "");

  Ipp job = request(IPP_OP_PRINT_JOB);
  ippAddString(job.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "report.pdf\n</Printer>");
  EXPECT_NE(requestTextProblem(job.get()).find("job-name"), std::string::npos);

  Ipp language = request(IPP_OP_PRINT_JOB);
  // The newline is in the language, not in the name: a value with a language has two strings, and
  // both must be checked.
  ippAddString(language.get(), IPP_TAG_OPERATION, IPP_TAG_NAMELANG, "job-name", "en\n", "report.pdf");
  EXPECT_NE(requestTextProblem(language.get()), "");

  Ipp media = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ipp_t* col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main");
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "stationery\r</Printer>");
  // The request takes its own reference to the collection, so the ippDelete that follows drops
  // only the test's reference and the members stay readable.
  ippAddCollection(media.get(), IPP_TAG_PRINTER, "media-col-ready", col);
  ippDelete(col);
  // A collection member is reported by its path, with a dot between the collection and the member.
  EXPECT_NE(requestTextProblem(media.get()).find("media-col-ready.media-type"), std::string::npos);

  Ipp vcard = request(IPP_OP_SET_SYSTEM_ATTRIBUTES);
  col = ippNew();
  // A Text value with CR LF is refused in the table above, so this passes only when contact-vcard
  // is checked as TextLines.
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_TEXT, "contact-vcard", nullptr, "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n");
  ippAddCollection(vcard.get(), IPP_TAG_SYSTEM, "system-contact-col", col);
  ippDelete(col);
  EXPECT_EQ(requestTextProblem(vcard.get()), "");
}

TEST(RequestText, OctetStringsCountWhereTheyAreSaved) {
  const char value[] = "dither\n</Printer>";
  Ipp vendor = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
  // The size leaves out the literal's terminating NUL, which would itself be a control character
  // and hide whether the newline was found.
  ippAddOctetString(vendor.get(), IPP_TAG_PRINTER, "vk208-halftone-default", value, sizeof value - 1);
  EXPECT_NE(requestTextProblem(vendor.get()), "");

  Ipp keyword = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
  // Sent as text, short and without control characters: only the space is wrong, so the setting is
  // held to keyword syntax despite its tag.
  ippAddString(keyword.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "vk208-halftone-default", nullptr, "dither x");
  EXPECT_NE(requestTextProblem(keyword.get()), "");

  Ipp password = request(IPP_OP_PRINT_JOB);
  const char binary[] = "\x01\x02\n\x7f";
  // Control bytes are legitimate in a password, so octet strings in this operation attribute must
  // pass where those of a printer default do not.
  ippAddOctetString(password.get(), IPP_TAG_OPERATION, "document-password", binary, sizeof binary - 1);
  EXPECT_EQ(requestTextProblem(password.get()), "");
}

TEST(RequestText, CreatePrinterNeedsANameTheStateCanHold) {
  // Neither name holds a control character or is too long, so the refusal must come from the rule
  // for printer names. The reason is matched as "printer name" with a space, which the attribute
  // name alone would not satisfy.
  for (const char* name : {"", "/// ?#"}) {
    Ipp create = request(IPP_OP_CREATE_PRINTER);
    ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 "socket://192.0.2.1:9100");
    ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr, "vk208");
    ippAddString(create.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name);
    EXPECT_NE(requestTextProblem(create.get()).find("printer name"), std::string::npos) << name;
  }
}

TEST(FormText, EveryFieldIsChecked) {
  cups_option_t* form = nullptr;
  int n = cupsAddOption("session", "0123abcd", 0, &form);
  // cupsAddOption may move the array and returns the new count, so both form and n must be carried
  // from call to call.
  n = cupsAddOption("location", "Room 2 \"north\" #5", n, &form);
  EXPECT_EQ(formTextProblem(n, form), "");
  n = cupsAddOption("organization", "ACME\n</Printer>", n, &form);
  EXPECT_NE(formTextProblem(n, form).find("organization"), std::string::npos);
  cupsFreeOptions(n, form);

  // cupsFreeOptions gets the pointer by value and leaves it dangling here, so the second form
  // starts again from null and a count of 0.
  form = nullptr;
  n = cupsAddOption("location", std::string(2038, 'A').append("DefaultPrinterID 2").c_str(), 0, &form);
  EXPECT_NE(formTextProblem(n, form), "");
  cupsFreeOptions(n, form);
  // A form without fields is accepted, and its null array must not be read.
  EXPECT_EQ(formTextProblem(0, nullptr), "");
}

}  // namespace
}  // namespace vk208::app
