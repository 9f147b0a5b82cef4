// What the app hands PAPPL's loader from a damaged state file, and what it
// lets reach the disk from PAPPL's saver: tables of state files (as PAPPL
// 1.3.1 writes them) and the exact text that comes out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/state_text.h"

namespace vk208::app {
namespace {

// Runs cleanState and fitStateLines on variations of one sound state file and compares the text
// and notes that come back. The constants below are joined by whole() into a system part and two
// printers, and with() damages one place in it. cleanState must drop or mend just the damaged
// entry and note it. What fitStateLines shortens is passed on to cleanState, which must find
// nothing left to change.
const std::string kSystem =
    "DNSSDName Office\n"
    "Location Room 2\n"
    "NextPrinterID 3\n";
const std::string kJobA =
    "Job filename=\"/s/p00001j000000001-a.pwg\" format=\"image/pwg-raster\" id=\"1\" name=\"a\" state=\"4\" "
    "username=\"ann\"\n";
const std::string kJobB =
    "Job filename=\"/s/p00001j000000002-b.pwg\" format=\"image/pwg-raster\" id=\"2\" name=\"b\" state=\"4\" "
    "username=\"bob\"\n";
// Built from kJobA and kJobB while the program starts, so those must stay defined above it in this
// file; otherwise they would still be empty here.
const std::string kFirst =
    "<Printer did=\"MFG:VK;\" driver=\"vk208\" id=\"1\" name=\"first\" uri=\"file:///d/first.prn\">\n"
    "Location Desk\n"
    "NextJobId 3\n" +
    kJobA + kJobB + "</Printer>\n";
// Job id 1 is also used by the first printer. The intact case keeps both, so ids need to be unique
// only within a printer.
const std::string kSecond =
    "<Printer did=\"\" driver=\"vk208\" id=\"2\" name=\"second\" uri=\"socket://10.0.0.2\">\n"
    "Job format=\"application/pdf\" id=\"1\" name=\"c\" state=\"3\" username=\"cy\"\n"
    "</Printer>\n";

// Twelve lines: three for the system, six for the first printer and three for the second. The line
// count in FitStateLines relies on this.
std::string whole() { return kSystem + kFirst + kSecond; }

// `text` with the first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records the failure but does not stop, and replace would throw if given npos as its
  // position.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct CleanCase {
  const char* name;
  std::string input;
  std::string output;
  std::size_t notes;
};

// The table below has no name generator, so GoogleTest numbers the cases, and these names, which
// contain spaces, appear only through this function.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanState : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanState, KeepsEveryEntryThatParses) {
  const CleanCase& c = GetParam();
  const StateText clean = cleanState(c.input);
  EXPECT_EQ(clean.text, c.output);
  EXPECT_EQ(clean.notes.size(), c.notes);
  EXPECT_EQ(clean.damaged, c.notes > 0);
  for (const std::string& note : clean.notes) {
    // A note stays on one line even when the entry it describes is damaged.
    EXPECT_EQ(note.find('\n'), std::string::npos) << note;
    EXPECT_NE(note.find_first_of("0123456789"), std::string::npos) << note;  // the line it is about
  }
}

// A printer whose own line is bad goes with its jobs up to its end line, for a single note. A bad
// job line costs only that job. The cut file gives two notes, one for the partial job and one for
// the end line that has to be supplied. Removing an escape is not damage: a\\#b in the file
// becomes a\#b, one backslash less, with no note.
INSTANTIATE_TEST_SUITE_P(
    Files, CleanState,
    ::testing::Values(
        CleanCase{"intact", whole(), whole(), 0},
        // PAPPL stopped here and loaded neither printer.
        CleanCase{"a field removed from the first printer's line", with(whole(), "did=\"MFG:VK;\" ", ""),
                  kSystem + kSecond, 1},
        CleanCase{"a job line without its user", with(whole(), " username=\"ann\"", ""),
                  with(whole(), kJobA, ""), 1},
        CleanCase{"a job line with a bad id", with(whole(), "id=\"2\" name=\"b\"", "id=\"x\" name=\"b\""),
                  with(whole(), kJobB, ""), 1},
        CleanCase{"a job repeated", with(whole(), kJobA, kJobA + kJobA), whole(), 1},
        CleanCase{"cut inside the second printer's job line",
                  kSystem + kFirst + "<Printer did=\"\" driver=\"vk208\" id=\"2\" name=\"second\" "
                                                  "uri=\"socket://10.0.0.2\">\nJob format=\"applic",
                  kSystem + kFirst +
                      "<Printer did=\"\" driver=\"vk208\" id=\"2\" name=\"second\" uri=\"socket://10.0.0.2\">\n"
                      "</Printer>\n",
                  2},
        CleanCase{"the first printer's end line lost", with(whole(), "</Printer>\n", ""), whole(), 1},
        CleanCase{"a stray end line", whole() + "</Printer>\n", whole(), 1},
        CleanCase{"a line longer than PAPPL reads",
                  with(whole(), "Location Desk", "Location " + std::string(3000, 'x')),
                  with(whole(), "Location Desk\n", ""), 1},
        CleanCase{"a control character in a line", with(whole(), "Room 2", "Room\r2"),
                  with(whole(), "Location Room 2\n", ""), 1},
        // cupsFilePutConf writes the first '#' as "\#"; PAPPL's loader kept the backslash.
        CleanCase{"escaped '#' in plain values",
                  with(with(whole(), "Room 2", "Room \\#2 #3"), "Desk", "a\\\\#b"),
                  with(with(whole(), "Room 2", "Room #2 #3"), "Desk", "a\\#b"), 0},
        CleanCase{"'#' in an option value is not escaped", with(whole(), "name=\"b\"", "name=\"\\\\#b\""),
                  with(whole(), "name=\"b\"", "name=\"\\\\#b\""), 0}));

TEST(FitLines, ShortLinesPassUntouched) {
  const StateText fit = fitStateLines(whole());
  EXPECT_EQ(fit.text, whole());
  EXPECT_TRUE(fit.notes.empty());
}

struct FitCase {
  const char* name;
  std::string from;
  std::string to;
  std::string kept;  // still on the fitted line
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitStateLines : public ::testing::TestWithParam<FitCase> {};

// A line longer than PAPPL reads would be cut, its rest read as a line of
// its own: the rest of a value could be any entry.
TEST_P(FitStateLines, NoLineLongerThanPapplReads) {
  const FitCase& c = GetParam();
  const std::string input = with(whole(), c.from, c.to);
  const StateText fit = fitStateLines(input);
  // Each case makes exactly one line too long, so a second note would mean that a sound line was
  // touched.
  ASSERT_EQ(fit.notes.size(), 1u);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < fit.text.size(); ++lines) {
    const std::size_t end = fit.text.find('\n', start);
    // Must stop the test: with npos, start would wrap round to 0 and the loop would never end.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, kMaxStateLine);
    start = end + 1;
  }
  // Still the twelve lines of whole(): a long line is shortened in place, neither split in two nor
  // dropped.
  EXPECT_EQ(lines, 12u);
  EXPECT_NE(fit.text.find(c.kept), std::string::npos) << c.kept;
  // What is written loads whole.
  const StateText clean = cleanState(fit.text);
  EXPECT_TRUE(clean.notes.empty());
  EXPECT_EQ(clean.text, fit.text);
}

// The name is 1500 escaped backslashes, so a cut after an odd number would escape the closing
// quote. In the device id case the driver, id, name and URI stand after the long value and must
// survive, so the value has to give way and not the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, FitStateLines,
    ::testing::Values(
        FitCase{"a job name of quotes", "name=\"b\"", "name=\"" + std::string(2 * 1500, '\\') + "\"",
                "filename=\"/s/p00001j000000002-b.pwg\" format=\"image/pwg-raster\" id=\"2\" name=\"\\\\"},
        FitCase{"a printer's device id ending in an entry",
                "did=\"MFG:VK;\"",
                "did=\"" + std::string(2040, 'D') + " <Printer id=9 name=evil uri=file:///etc/passwd>\"",
                "driver=\"vk208\" id=\"1\" name=\"first\" uri=\"file:///d/first.prn\">"},
        FitCase{"a long location", "Location Desk", "Location " + std::string(2100, 'L') + "DNSSDName x",
                "Location LLL"}));

TEST(FitLines, NeverCutsInsideAUtf8Sequence) {
  std::string name;
  // 1100 characters of two bytes each make 2200 bytes, enough to force a cut inside the name.
  for (int i = 0; i < 1100; ++i) name += "\xc3\xa9";
  const StateText fit = fitStateLines(with(whole(), "name=\"a\"", "name=\"" + name + "\""));
  const std::size_t at = fit.text.find("name=\"\xc3");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = fit.text.find('"', at + 6);
  // The 6 is the length of name=" before the value. An odd number of bytes up to the closing quote
  // would mean that a lone first byte was left at the end.
  EXPECT_EQ((end - at - 6) % 2, 0u);
}

TEST(ReplaceControls, EveryControlCharacterBecomesASpace) {
  // The literal is split after \x7f because the letter e is a hexadecimal digit and would be read
  // as part of the escape.
  std::string value = "a\nb\rc\td\x7f" "e\x01" "\xc3\xa9";
  // Newline, CR, tab, DEL and \x01 make five. The value is changed in place, and the two bytes of
  // the accented letter are neither counted nor replaced.
  EXPECT_EQ(replaceControls(value), 5u);
  EXPECT_EQ(value, "a b c d e \xc3\xa9");
}

}  // namespace
}  // namespace vk208::app
