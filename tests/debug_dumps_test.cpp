// The two dumps written before any raster is read: the filter parameter dump
// (arguments, environment, job options, with secrets masked) and the PPD dump
// (the parsed PPD record, from the fixture PPD and from hand-built records for
// the forms CUPS itself never produces: emulations, subgroups, null values).
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/cups_handles.h"
#include "debug/debug_mode.h"
#include "debug/filter_param.h"
#include "debug/ppd_dump.h"
#include "support/run_filter.h"

namespace vk208 {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kFixturePpd = std::string(VK208_SOURCE_DIR) + "/tests/fixtures/ppd/dump_fixture.ppd";

using test::readText;
// What a writer puts on a descriptor.
std::string captured(const std::function<void(int)>& write) {
  TempDir dir;
  const std::string path = dir.file("out");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  write(fd);
  ::close(fd);
  return readText(path);
}

// The line that equals first and the `count` lines after it; empty when first is not a line of the text.
std::string linesFrom(const std::string& text, const std::string& first, int count) {
  std::size_t at = text.rfind(first + "\n", 0) == 0 ? 0 : text.find("\n" + first + "\n");
  if (at == std::string::npos) return {};
  if (at != 0) ++at;
  std::size_t end = at;
  for (int k = 0; k <= count && end != std::string::npos; ++k) end = text.find('\n', end + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Holds one environment variable at a value of the test's choosing.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, old_.c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::string old_;
};

// A private scratch directory with DEBUG in it (or not), the mode settled,
// and the arguments a filter run records.
class DebugDirectory : public ::testing::Test {
 protected:
  void switchOn(bool debug, bool recordArguments = true) {
    if (debug) fs::create_directory(scratch_.file("DEBUG"));
    resetDebugModeForTesting(scratch_.path());
    initDebug(recordArguments ? 7 : 0, recordArguments ? argv_.data() : nullptr, envp_.data());
    ASSERT_EQ(getDebugMode(), debug ? kDebugOn : kDebugOff);
  }
  std::string debugFile(const std::string& base) const {
    return scratch_.file("DEBUG") + "/" + base + "_42_" + std::to_string(gSysTime) + ".log";
  }
  std::vector<std::string> allFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) {
      if (!entry.is_directory()) names.push_back(entry.path().string());
    }
    return names;
  }

  TempDir scratch_;
  std::array<char*, 8> argv_ = {const_cast<char*>("rastertovk208"), const_cast<char*>("42"),
                                const_cast<char*>("alice"), const_cast<char*>("report"),
                                const_cast<char*>("1"), const_cast<char*>("media=A4 ZpMirror=True"),
                                const_cast<char*>("/tmp/job.ras"), nullptr};
  std::array<char*, 3> envp_ = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C"), nullptr};
};

// ===========================================================================
// Filter parameter dump.

using FilterParamDump = DebugDirectory;

TEST_F(FilterParamDump, WritesArgumentsEnvironmentAndOptionsInThatOrder) {
  switchOn(true);
  const mode_t oldMask = ::umask(022);
  ASSERT_EQ(outputFilterParam(7, argv_.data(), envp_.data()), 0);
  ::umask(oldMask);
  const std::string path = debugFile("filterParam");
  EXPECT_EQ(readText(path),
            "Command line Argument: argv[0] = rastertovk208\n"
            "Command line Argument: argv[1] = 42\n"
            "Command line Argument: argv[2] = alice\n"
            "Command line Argument: argv[3] = report\n"
            "Command line Argument: argv[4] = 1\n"
            "Command line Argument: argv[5] = media=A4 ZpMirror=True\n"
            "Command line Argument: argv[6] = /tmp/job.ras\n"
            "Environment Variable: envp[0] = PATH=/usr/bin:/bin\n"
            "Environment Variable: envp[1] = LANG=C\n"
            "CUPS Opion KEY   : media\n"
            "CUPS Opion VALUE : A4\n"
            "CUPS Opion KEY   : ZpMirror\n"
            "CUPS Opion VALUE : True\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(FilterParamDump, ModeOffWritesNoFile) {
  switchOn(false);
  EXPECT_EQ(outputFilterParam(7, argv_.data(), envp_.data()), 0);
  EXPECT_TRUE(allFiles().empty());
}

TEST_F(FilterParamDump, WithoutRecordedArgumentsTheNameHasNoJobPart) {
  switchOn(true, false);
  ASSERT_EQ(outputFilterParam(7, argv_.data(), envp_.data()), 0);
  EXPECT_TRUE(fs::exists(scratch_.file("DEBUG") + "/filterParam.log"));
}

TEST_F(FilterParamDump, AFileThatCannotBeCreatedIsAFailure) {
  switchOn(true);
  fs::create_directory(debugFile("filterParam"));
  EXPECT_EQ(outputFilterParam(7, argv_.data(), envp_.data()), -1);
}

TEST_F(FilterParamDump, APlantedSymbolicLinkIsNotFollowed) {
  switchOn(true);
  const std::string victim = scratch_.file("victim");
  test::writeFile(victim, {'s', 'a', 'f', 'e'});
  fs::create_symlink(victim, debugFile("filterParam"));
  EXPECT_EQ(outputFilterParam(7, argv_.data(), envp_.data()), -1);
  EXPECT_EQ(readText(victim), "safe");
}

TEST(FilterParamSections, NullArgumentGivesItsNullLineAndTheDumpGoesOn) {
  std::array<char*, 4> argv = {const_cast<char*>("f"), nullptr, const_cast<char*>("bob"), nullptr};
  EXPECT_EQ(captured([&](int fd) { EXPECT_EQ(out_fd_commandlineArguments(fd, 3, argv.data()), 0); }),
            "Command line Argument: argv[0] = f\n"
            "Command line Argument: argv[1] = NULL\n"
            "Command line Argument: argv[2] = bob\n");
}

TEST(FilterParamSections, EnvironmentEntriesAreWrittenUnchangedOnePerEntry) {
  std::array<char*, 4> envp = {const_cast<char*>("A=1"), const_cast<char*>("MULTI=line one\nline two"),
                               const_cast<char*>("NOEQUALS"), nullptr};
  EXPECT_EQ(captured([&](int fd) { EXPECT_EQ(out_fd_environmentVariables(fd, envp.data()), 0); }),
            "Environment Variable: envp[0] = A=1\n"
            "Environment Variable: envp[1] = MULTI=line one\nline two\n"
            "Environment Variable: envp[2] = NOEQUALS\n");
}

TEST(FilterParamSections, OptionSectionShowsWhatCupsParses) {
  // cupsParseOptions keeps its list sorted by name, whatever the order given.
  std::array<char*, 7> argv = {const_cast<char*>("f"), const_cast<char*>("1"), const_cast<char*>("u"),
                               const_cast<char*>("t"), const_cast<char*>("1"),
                               const_cast<char*>("noZpMirror job-name='My report' media=A4,Roll"), nullptr};
  EXPECT_EQ(captured([&](int fd) { EXPECT_EQ(out_fd_cupsOpions(fd, 6, argv.data()), 0); }),
            "CUPS Opion KEY   : job-name\n"
            "CUPS Opion VALUE : My report\n"
            "CUPS Opion KEY   : media\n"
            "CUPS Opion VALUE : A4,Roll\n"
            "CUPS Opion KEY   : ZpMirror\n"
            "CUPS Opion VALUE : false\n");
  argv[5] = const_cast<char*>("");
  EXPECT_EQ(captured([&](int fd) { EXPECT_EQ(out_fd_cupsOpions(fd, 6, argv.data()), 0); }), "");
}

TEST(FilterParamSections, ArgumentChecksAndResults) {
  std::array<char*, 3> argv = {const_cast<char*>("f"), const_cast<char*>("1"), nullptr};
  std::array<char*, 1> envp = {nullptr};
  const std::string none = captured([&](int fd) {
    EXPECT_EQ(out_fd_commandlineArguments(fd, 0, argv.data()), -1);
    EXPECT_EQ(out_fd_commandlineArguments(fd, 2, nullptr), -1);
    EXPECT_EQ(out_fd_environmentVariables(fd, nullptr), -1);
    EXPECT_EQ(out_fd_environmentVariables(fd, envp.data()), 0);
    EXPECT_EQ(out_fd_cupsOpions(fd, 0, argv.data()), -1);
    EXPECT_EQ(out_fd_cupsOpions(fd, 2, nullptr), -1);
    // An array that ends before the options argument is not read past its end.
    EXPECT_EQ(out_fd_cupsOpions(fd, 2, argv.data()), 0);
  });
  EXPECT_EQ(none, "");
  EXPECT_EQ(out_log_commandlineArguments(0, argv.data()), -1);
  EXPECT_EQ(out_log_commandlineArguments(2, nullptr), -1);
  EXPECT_EQ(out_log_commandlineArguments(2, argv.data()), 0);
  EXPECT_EQ(out_log_environmentVariables(nullptr), -1);
  EXPECT_EQ(out_log_environmentVariables(envp.data()), 0);
  EXPECT_EQ(out_log_cupsOpions(0, argv.data()), -1);
  EXPECT_EQ(out_log_cupsOpions(2, nullptr), -1);
  EXPECT_EQ(out_log_cupsOpions(2, argv.data()), 0);
}

// ---------------------------------------------------------------------------
// Secrets.

TEST(SecretMasking, SecretNames) {
  for (const char* name : {"AUTH_INFO_REQUIRED", "auth_user", "AUTH_", "PASSWORD", "DB_PASSWORD_FILE", "job-password",
                           "SMB_PASSWD", "CLIENT_SECRET", "GITHUB_TOKEN", "tokenizer"}) {
    EXPECT_TRUE(isSecretName(name)) << name;
  }
  for (const char* name : {"", "PATH", "AUTHOR", "XAUTH_X", "PASS", "DEVICE_URI", "PPD", "media", "SECRE"}) {
    EXPECT_FALSE(isSecretName(name)) << name;
  }
}

TEST(SecretMasking, UriPasswords) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"ipp://printer/ipp/print", "ipp://printer/ipp/print"},
      {"socket://user:pw@10.0.0.9:9100", "socket://user:****@10.0.0.9:9100"},
      {"DEVICE_URI=smb://WORK;alice:s3cr3t@server/queue", "DEVICE_URI=smb://WORK;alice:****@server/queue"},
      {"ipp://alice@host/q", "ipp://alice@host/q"},            // no password
      {"ipp://alice:@host/q", "ipp://alice:@host/q"},          // empty password
      {"ipp://a:p@ss@host/q", "ipp://a:****@host/q"},          // stray '@' stays inside the mask
      {"ipps://a:b:c@[::1]:631/q?x=y#f", "ipps://a:****@[::1]:631/q?x=y#f"},
      {"ipp://[::1]:631/q", "ipp://[::1]:631/q"},
      {"one=ipp://u:p1@h1/x two=lpd://v:p2@h2", "one=ipp://u:****@h1/x two=lpd://v:****@h2"},
      {"a,ftp://u:p@h,http://w:q@k", "a,ftp://u:****@h,http://w:****@k"},
      {"ipp://host/path?user=a:b@c", "ipp://host/path?user=a:b@c"},  // not in the authority
      {"://u:p@h", "://u:p@h"},                                 // no scheme
      {"text: not a URI @ all", "text: not a URI @ all"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskUriPasswords(c.in), c.out) << c.in;
}

TEST(SecretMasking, EnvironmentEntries) {
  EXPECT_EQ(maskEnvironmentEntry("AUTH_PASSWORD=hunter2"), "AUTH_PASSWORD=****");
  EXPECT_EQ(maskEnvironmentEntry("AUTH_USERNAME=alice"), "AUTH_USERNAME=****");
  EXPECT_EQ(maskEnvironmentEntry("API_TOKEN="), "API_TOKEN=****");
  EXPECT_EQ(maskEnvironmentEntry("DEVICE_URI=ipp://u:p@h/"), "DEVICE_URI=ipp://u:****@h/");
  EXPECT_EQ(maskEnvironmentEntry("PRINTER=office"), "PRINTER=office");
  EXPECT_EQ(maskEnvironmentEntry("TOKEN"), "TOKEN");  // no value to hide
  EXPECT_EQ(maskEnvironmentEntry("X=PASSWORD=1"), "X=PASSWORD=1");  // the name is X
}

TEST(SecretMasking, OptionsArgument) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"media=A4 job-password=1234", "media=A4 job-password=****"},
      {"job-password='a b c' copies=2", "job-password=**** copies=2"},
      {"job-password=\"q\\\"uote\" x=1", "job-password=**** x=1"},
      {"job-password=esc\\ aped next=1", "job-password=**** next=1"},
      {"job-password={a={b c} d=e} z=1", "job-password=**** z=1"},
      {"job-password = spaced", "job-password = spaced"},  // an empty value, then a boolean
      {"{job-password=x y=1}", "{job-password=**** y=1}"},
      {"nojob-password", "nojob-password"},
      {"job-password=", "job-password="},
      {"device-uri=ipp://u:p@h/ ZpMirror", "device-uri=ipp://u:****@h/ ZpMirror"},
      {"  secret={f g},'c d',e  ", "  secret=****  "},
      {"secret=a,'c d'", "secret=**** d'"},  // unquoted start: CUPS ends the value at the blank
  };
  for (const Case& c : cases) EXPECT_EQ(maskOptionsArgument(c.in), c.out) << c.in;
}

// cupsParseOptions is the judge of where a value ends: masking must leave
// every other option exactly as CUPS reads it, and turn every secret one into
// "****".
TEST(SecretMasking, OptionsMaskAgreesWithCupsParsing) {
  const std::vector<std::string> names = {"media", "job-password", "x", "AUTH_Y", "nofoo", "copies", "my_token"};
  const std::vector<std::string> values = {
      "A4", "'two words'", "\"dq \\\" in\"", "{a=1 b={2 3}}", "a\\ b", "1,2,'3 4'", "it's", "x\\", "{", "\"open",
      "ipp://u:p@h/x", ""};
  const std::vector<std::string> gaps = {" ", "  ", "\t", " \n "};
  std::mt19937 random(20240611);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 2000; ++round) {
    std::string text = random() % 4 == 0 ? " " : "";
    const int count = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < count; ++k) {
      if (k > 0) text += pick(gaps);
      text += pick(names);
      if (random() % 5 != 0) text += "=" + pick(values);
    }
    const auto parse = [](const std::string& s) {
      cups_option_t* options = nullptr;
      const int n = cupsParseOptions(s.c_str(), 0, &options);
      std::map<std::string, std::string> byName;
      for (int i = 0; i < n; ++i) byName[options[i].name] = options[i].value;
      cupsFreeOptions(n, options);
      return byName;
    };
    const std::map<std::string, std::string> original = parse(text);
    const std::map<std::string, std::string> masked = parse(maskOptionsArgument(text));
    ASSERT_EQ(masked.size(), original.size()) << text;
    for (const auto& [name, value] : original) {
      ASSERT_TRUE(masked.count(name)) << text;
      std::string expected = isSecretName(name) && !value.empty() ? "****" : maskUriPasswords(value);
      // A boolean has no value text to mask; CUPS supplies true or false.
      if (value == "true" || value == "false") expected = value;
      EXPECT_EQ(masked.at(name), expected) << "text: [" << text << "] option " << name;
    }
  }
}

TEST(FilterParamSections, SecretsAreMaskedInEverySection) {
  std::array<char*, 7> argv = {const_cast<char*>("f"), const_cast<char*>("7"), const_cast<char*>("u"),
                               const_cast<char*>("t"), const_cast<char*>("1"),
                               const_cast<char*>("job-password=1234 device-uri=ipp://bob:pw@host/q"), nullptr};
  std::array<char*, 4> envp = {const_cast<char*>("AUTH_PASSWORD=hunter2"),
                               const_cast<char*>("DEVICE_URI=socket://bob:pw@host:9100"),
                               const_cast<char*>("CONTENT_TYPE=application/vnd.cups-raster"), nullptr};
  const std::string text = captured([&](int fd) {
    out_fd_commandlineArguments(fd, 6, argv.data());
    out_fd_environmentVariables(fd, envp.data());
    out_fd_cupsOpions(fd, 6, argv.data());
  });
  EXPECT_EQ(text,
            "Command line Argument: argv[0] = f\n"
            "Command line Argument: argv[1] = 7\n"
            "Command line Argument: argv[2] = u\n"
            "Command line Argument: argv[3] = t\n"
            "Command line Argument: argv[4] = 1\n"
            "Command line Argument: argv[5] = job-password=**** device-uri=ipp://bob:****@host/q\n"
            "Environment Variable: envp[0] = AUTH_PASSWORD=****\n"
            "Environment Variable: envp[1] = DEVICE_URI=socket://bob:****@host:9100\n"
            "Environment Variable: envp[2] = CONTENT_TYPE=application/vnd.cups-raster\n"
            "CUPS Opion KEY   : device-uri\n"
            "CUPS Opion VALUE : ipp://bob:****@host/q\n"
            "CUPS Opion KEY   : job-password\n"
            "CUPS Opion VALUE : ****\n");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("1234"), std::string::npos);
  EXPECT_EQ(text.find(":pw@"), std::string::npos);
}

// ===========================================================================
// PPD dump.

// Stores any int in a C enum field, as C code may.
template <typename Enum>
void setRaw(Enum* field, int value) {
  static_assert(sizeof(Enum) == sizeof(int));
  std::memcpy(field, &value, sizeof value);
}

std::string dumpOf(const ppd_file_t* ppd) {
  return captured([&](int fd) { EXPECT_EQ(out_fd_ppdInfomation(fd, ppd), 0); });
}

TEST(PpdDump, AnEmptyRecordGivesEveryNullLineInRowOrder) {
  const ppd_file_t ppd{};
  EXPECT_EQ(dumpOf(&ppd),
            "language_level = 0\n"
            "color_device = 0\n"
            "variable_sizes = 0\n"
            "accurate_screens = 0\n"
            "contone_only = 0\n"
            "landscape = 0\n"
            "model_number = 0\n"
            "manual_copies = 0\n"
            "throughput = 0\n"
            "colorspace = 0\n"
            "patches = NULL\n"
            "num_emulations = 0\n"
            "num_emulations = NULL\n"
            "jcl_begin = NULL\n"
            "jcl_ps = NULL\n"
            "jcl_end = NULL\n"
            "lang_encoding = NULL\n"
            "lang_version = NULL\n"
            "modelname = NULL\n"
            "ttrasterizer = NULL\n"
            "manufacturer = NULL\n"
            "product = NULL\n"
            "nickname = NULL\n"
            "shortnickname = NULL\n"
            "num_groups = 0\n"
            "groups = NULL\n"
            "num_sizes = 0\n"
            "sizes = NULL\n"
            "custom_min = (0.000000, 0.000000)\n"
            "custom_max = (0.000000, 0.000000)\n"
            "custom_margins = (0.000000, 0.000000, 0.000000, 0.000000)\n"
            "num_consts = 0\n"
            "consts = NULL\n"
            "num_fonts = 0\n"
            "fonts = NULL\n"
            "num_profiles = 0\n"
            "profiles = NULL\n"
            "num_filters = 0\n"
            "filters = NULL\n"
            "flip_duplex = 0\n"
            "protocols = NULL\n"
            "pcfilename = NULL\n"
            "num_attrs = 0\n"
            "cur_attr = 0\n"
            "attrs = NULL\n");
  EXPECT_EQ(captured([](int fd) { EXPECT_EQ(out_fd_ppdInfomation(fd, nullptr), -1); }), "");
  EXPECT_EQ(captured([](int fd) { ppd_group(fd, nullptr); }), "");
}

TEST(PpdDump, ColourSpaceNamesAndNumbers) {
  struct Case {
    int value;
    const char* line;
  };
  const std::vector<Case> cases = {
      {-4, "colorspace = PPD_CS_CMYK"}, {-3, "colorspace = PPD_CS_CMY"}, {1, "colorspace = PPD_CS_GRAY"},
      {3, "colorspace = PPD_CS_RGB"},   {4, "colorspace = PPD_CS_RGBK"}, {5, "colorspace = PPD_CS_N"},
      {0, "colorspace = 0"},            {2, "colorspace = 2"},           {-5, "colorspace = -5"},
      {6, "colorspace = 6"},            {1000, "colorspace = 1000"},
  };
  for (const Case& c : cases) {
    ppd_file_t ppd{};
    setRaw(&ppd.colorspace, c.value);
    EXPECT_EQ(linesFrom(dumpOf(&ppd), "throughput = 0", 1), std::string("throughput = 0\n") + c.line + "\n");
  }
}

TEST(PpdDump, EmulationsAreOneLineEachWithNullCodesNamed) {
  std::array<ppd_emul_t, 2> emulations{};
  std::strcpy(emulations[0].name, "pjl");
  std::strcpy(emulations[1].name, "esc");
  emulations[1].start = const_cast<char*>("\033%-12345X");
  emulations[1].stop = const_cast<char*>("@PJL EOJ");
  ppd_file_t ppd{};
  ppd.num_emulations = 2;
  ppd.emulations = emulations.data();
  EXPECT_EQ(linesFrom(dumpOf(&ppd), "num_emulations = 2", 2),
            "num_emulations = 2\n"
            "emulation name = pjl (start=NULLstop=NULL)\n"
            "emulation name = esc (start=\033%-12345Xstop=@PJL EOJ)\n");
}

TEST(PpdDump, GroupBlocksNestSubgroupsAfterTheirOwnCount) {
  std::array<ppd_choice_t, 2> choices{};
  std::strcpy(choices[0].choice, "On");
  std::strcpy(choices[0].text, "Turned on");
  choices[0].code = const_cast<char*>("<1B>");
  choices[0].marked = 1;  // not part of the dump
  std::strcpy(choices[1].choice, "Off");
  std::strcpy(choices[1].text, "Turned off");
  std::array<ppd_option_t, 2> options{};
  options[0].conflicted = static_cast<char>(-1);
  std::strcpy(options[0].keyword, "ZpOdd");
  std::strcpy(options[0].defchoice, "On");
  std::strcpy(options[0].text, "Odd values");
  setRaw(&options[0].ui, 7);
  setRaw(&options[0].section, 9);
  options[0].order = 2.5f;
  options[0].num_choices = 2;
  options[0].choices = choices.data();
  std::strcpy(options[1].keyword, "ZpNoList");
  options[1].ui = PPD_UI_PICKMANY;
  options[1].section = PPD_ORDER_JCL;
  options[1].num_choices = 3;  // no list behind the count: nothing is walked
  std::array<ppd_group_t, 2> subgroups{};
  std::strcpy(subgroups[0].text, "First Sub");
  std::strcpy(subgroups[0].name, "Sub1");
  std::strcpy(subgroups[1].text, "Second Sub");
  std::strcpy(subgroups[1].name, "Sub2");
  subgroups[1].num_options = 1;
  subgroups[1].options = &options[1];
  ppd_group_t group{};
  std::strcpy(group.text, "Top");
  std::strcpy(group.name, "TopGroup");
  group.num_options = 1;
  group.options = &options[0];
  group.num_subgroups = 2;
  group.subgroups = subgroups.data();

  EXPECT_EQ(captured([&](int fd) { ppd_group(fd, &group); }),
            "group text = Top\n"
            "group name = TopGroup\n"
            "num_options = 1\n"
            "option conflicted = -1\n"
            "option keyword = ZpOdd\n"
            "option defchoice = On\n"
            "option text = Odd values\n"
            "option ui = 7\n"
            "option section = 9\n"
            "option order = 2.500000\n"
            "option num_choices = 2\n"
            "choice choice = On\n"
            "choice text = Turned on\n"
            "choice code = <1B>\n"
            "choice choice = Off\n"
            "choice text = Turned off\n"
            "choice code = NULL\n"
            "num_subgroups = 2\n"
            "group text = First Sub\n"
            "group name = Sub1\n"
            "num_options = 0\n"
            "num_subgroups = 0\n"
            "group text = Second Sub\n"
            "group name = Sub2\n"
            "num_options = 1\n"
            "option conflicted = 0\n"
            "option keyword = ZpNoList\n"
            "option defchoice = \n"
            "option text = \n"
            "option ui = PPD_UI_PICKMANY\n"
            "option section = PPD_ORDER_JCL\n"
            "option order = 0.000000\n"
            "option num_choices = 3\n"
            "num_subgroups = 0\n");

  group.options = nullptr;  // an absent list writes no null line of its own
  group.subgroups = nullptr;
  EXPECT_EQ(captured([&](int fd) { ppd_group(fd, &group); }),
            "group text = Top\ngroup name = TopGroup\nnum_options = 1\nnum_subgroups = 2\n");
}

TEST(PpdDump, AttributesWithoutValueGiveThreeLinesAndNullEntriesAreSkipped) {
  ppd_attr_t withValue{};
  std::strcpy(withValue.name, "cupsFilter");
  withValue.value = const_cast<char*>("application/vnd.cups-raster 0 rastertovk208");
  ppd_attr_t withoutValue{};
  std::strcpy(withoutValue.name, "cupsFlag");
  std::strcpy(withoutValue.spec, "spec");
  std::strcpy(withoutValue.text, "Text");
  std::array<ppd_attr_t*, 3> attrs = {&withoutValue, nullptr, &withValue};
  std::array<char*, 3> fonts = {const_cast<char*>("Courier"), nullptr, const_cast<char*>("Symbol")};
  ppd_file_t ppd{};
  ppd.num_attrs = 3;
  ppd.cur_attr = 2;
  ppd.attrs = attrs.data();
  ppd.num_fonts = 3;
  ppd.fonts = fonts.data();
  const std::string dump = dumpOf(&ppd);
  EXPECT_EQ(linesFrom(dump, "num_fonts = 3", 2), "num_fonts = 3\nfonts = Courier\nfonts = Symbol\n");
  EXPECT_EQ(linesFrom(dump, "num_attrs = 3", 8),
            "num_attrs = 3\n"
            "cur_attr = 2\n"
            "attr name = cupsFlag\n"
            "attr spec = spec\n"
            "attr text = Text\n"
            "attr name = cupsFilter\n"
            "attr spec = \n"
            "attr text = \n"
            "attr value = application/vnd.cups-raster 0 rastertovk208\n");
  EXPECT_TRUE(dump.ends_with("attr value = application/vnd.cups-raster 0 rastertovk208\n"));
}

class FixturePpd : public ::testing::Test {
 protected:
  void SetUp() override {
    ppd_.reset(ppdOpenFile(kFixturePpd.c_str()));
    ASSERT_NE(ppd_, nullptr) << kFixturePpd;
    dump_ = dumpOf(ppd_.get());
  }
  PpdHandle ppd_;
  std::string dump_;
};

TEST_F(FixturePpd, DeviceAndIdentityLines) {
  EXPECT_TRUE(dump_.starts_with(
      "language_level = 3\n"
      "color_device = 0\n"
      "variable_sizes = 1\n"
      "accurate_screens = 0\n"
      "contone_only = 0\n"
      "landscape = 90\n"
      "model_number = 12\n"
      "manual_copies = 1\n"
      "throughput = 7\n"
      "colorspace = PPD_CS_GRAY\n"
      "patches = NULL\n"
      "num_emulations = 0\n"
      "num_emulations = NULL\n"
      "jcl_begin = NULL\n"
      "jcl_ps = NULL\n"
      "jcl_end = NULL\n"
      "lang_encoding = UTF-8\n"
      "lang_version = English\n"
      "modelname = Fixture Dot 1\n"
      "ttrasterizer = Type42\n"
      "manufacturer = Fixture Works\n"
      "product = (Dump Fixture)\n"
      "nickname = Fixture Dot 1, test only\n"
      "shortnickname = Fixture Dot 1\n"
      "num_groups = 2\n"
      "group text = General Settings\n"
      "group name = General\n"
      "num_options = 4\n"))
      << dump_.substr(0, 1200);
}

TEST_F(FixturePpd, GroupBlocks) {
  // CUPS files the options of an *OpenSubGroup under the enclosing group and
  // keeps the keyword as a plain attribute, so the fixture's groups report no
  // subgroups (the nesting itself is tested on a hand-built record).
  EXPECT_EQ(linesFrom(dump_, "option keyword = ZpMirror", 18),
            "option keyword = ZpMirror\n"
            "option defchoice = False\n"
            "option text = Mirror\n"
            "option ui = PPD_UI_BOOLEAN\n"
            "option section = PPD_ORDER_ANY\n"
            "option order = 20.000000\n"
            "option num_choices = 2\n"
            "choice choice = True\n"
            "choice text = On\n"
            "choice code = \n"
            "choice choice = False\n"
            "choice text = Off\n"
            "choice code = \n"
            "option conflicted = 0\n"
            "option keyword = ZpSetup\n"
            "option defchoice = Short\n"
            "option text = Setup Code\n"
            "option ui = PPD_UI_PICKONE\n"
            "option section = PPD_ORDER_PROLOG\n");
  EXPECT_EQ(linesFrom(dump_, "group name = Quality", 30),
            "group name = Quality\n"
            "num_options = 2\n"
            "option conflicted = 0\n"
            "option keyword = ZpDensity\n"
            "option defchoice = 5\n"
            "option text = Density\n"
            "option ui = PPD_UI_PICKONE\n"
            "option section = PPD_ORDER_DOCUMENT\n"
            "option order = 40.000000\n"
            "option num_choices = 2\n"
            "choice choice = 0\n"
            "choice text = Lightest\n"
            "choice code = \n"
            "choice choice = 5\n"
            "choice text = Normal\n"
            "choice code = \n"
            "option conflicted = 0\n"
            "option keyword = ZpMarks\n"
            "option defchoice = None\n"
            "option text = Marks\n"
            "option ui = PPD_UI_PICKMANY\n"
            "option section = PPD_ORDER_PAGE\n"
            "option order = 50.000000\n"
            "option num_choices = 2\n"
            "choice choice = None\n"
            "choice text = None\n"
            "choice code = \n"
            "choice choice = Crop\n"
            "choice text = Crop Marks\n"
            "choice code = \n"
            "num_subgroups = 0\n");
  // The custom page size adds a choice whose code comes from *CustomPageSize
  // to PageSize, and one without code to PageRegion.
  EXPECT_NE(dump_.find("choice choice = Custom\nchoice text = Custom\n"
                       "choice code = pop pop pop <</PageSize[5 -2 roll]>>setpagedevice\n"),
            std::string::npos);
  EXPECT_NE(dump_.find("choice choice = Custom\nchoice text = Custom\nchoice code = NULL\n"), std::string::npos);
}

TEST_F(FixturePpd, ACodeLongerThanTheFormatBufferIsWrittenWhole) {
  const ppd_option_t* setup = ppdFindOption(ppd_.get(), "ZpSetup");
  ASSERT_NE(setup, nullptr);
  const std::string code = setup->choices[0].code;
  ASSERT_GT(code.size(), 1024u);
  EXPECT_NE(dump_.find("choice choice = Long\nchoice text = Long Code\nchoice code = " + code +
                       "\nchoice choice = Short\n"),
            std::string::npos);
}

TEST_F(FixturePpd, SizesLimitsConstraintsFontsProfilesAndFilters) {
  EXPECT_EQ(linesFrom(dump_, "num_sizes = 3", 17),
            "num_sizes = 3\n"
            "size marked = 0\n"
            "size name = A4\n"
            "size (width, length) = (595.000000, 842.000000)\n"
            "size (left, bottom, right, top) = (12.000000, 18.000000, 583.000000, 824.000000)\n"
            "size marked = 0\n"
            "size name = Roll80\n"
            "size (width, length) = (227.000000, 842.000000)\n"
            "size (left, bottom, right, top) = (4.000000, 0.000000, 223.000000, 842.000000)\n"
            "size marked = 0\n"
            "size name = Custom\n"
            "size (width, length) = (0.000000, 0.000000)\n"
            "size (left, bottom, right, top) = (0.000000, 0.000000, 0.000000, 0.000000)\n"
            "custom_min = (72.000000, 144.000000)\n"
            "custom_max = (612.000000, 14400.000000)\n"
            "custom_margins = (4.000000, 6.000000, 8.000000, 10.000000)\n"
            "num_consts = 1\n"
            "const option1 = ZpMirror\n");
  EXPECT_EQ(linesFrom(dump_, "const option1 = ZpMirror", 23),
            "const option1 = ZpMirror\n"
            "const choice1 = True\n"
            "const option2 = ZpDensity\n"
            "const choice2 = 0\n"
            "num_fonts = 2\n"
            "fonts = Courier\n"
            "fonts = Helvetica\n"
            "num_profiles = 1\n"
            "profiles resolution = 300dpi\n"
            "profiles media_type = Plain\n"
            "profiles density = 0.900000\n"
            "profiles gamma = 1.800000\n"
            "profiles matrix[0][0-2] : [1.000000] [0.000000] [0.000000]\n"
            "profiles matrix[1][0-2] : [0.000000] [1.000000] [0.000000]\n"
            "profiles matrix[2][0-2] : [0.000000] [0.000000] [1.000000]\n"
            "num_filters = 1\n"
            "filters = application/vnd.cups-raster 0 rastertovk208\n"
            "flip_duplex = 0\n"
            "protocols = TBCP\n"
            "pcfilename = DUMPTEST.PPD\n"
            "num_attrs = 49\n"
            "cur_attr = 0\n"
            "attr name = FormatVersion\n"
            "attr spec = \n");
}

TEST_F(FixturePpd, AttributeLines) {
  // An empty value is still a value: four lines.
  EXPECT_EQ(linesFrom(dump_, "attr name = cupsFixtureFlag", 7),
            "attr name = cupsFixtureFlag\n"
            "attr spec = \n"
            "attr text = \n"
            "attr value = \n"
            "attr name = cupsFixtureNote\n"
            "attr spec = note\n"
            "attr text = Fixture note\n"
            "attr value = hello\n");
  EXPECT_TRUE(dump_.ends_with(
      "attr name = Font\nattr spec = Helvetica\nattr text = \nattr value = Standard \"(001.006S)\" Standard ROM\n"));
}

using PpdInfoFile = DebugDirectory;

TEST_F(PpdInfoFile, DebugModeWritesTheDumpOfThePpdNamedByTheEnvironment) {
  switchOn(true);
  ScopedEnv ppdVariable("PPD", kFixturePpd.c_str());
  const mode_t oldMask = ::umask(077);
  ASSERT_EQ(outputPPDInfo(), 0);
  ::umask(oldMask);
  const std::string path = debugFile("ppdInfo");
  const PpdHandle ppd(ppdOpenFile(kFixturePpd.c_str()));
  ASSERT_NE(ppd, nullptr);
  EXPECT_EQ(readText(path), dumpOf(ppd.get()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(PpdInfoFile, NoReadablePpdIsNoFailureAndGivesNoFile) {
  switchOn(true);
  {
    ScopedEnv ppdVariable("PPD", nullptr);
    EXPECT_EQ(outputPPDInfo(), 0);
  }
  {
    ScopedEnv ppdVariable("PPD", scratch_.file("missing.ppd").c_str());
    EXPECT_EQ(outputPPDInfo(), 0);
  }
  EXPECT_TRUE(allFiles().empty());
}

TEST_F(PpdInfoFile, ModeOffOpensNothing) {
  switchOn(false);
  ScopedEnv ppdVariable("PPD", kFixturePpd.c_str());
  EXPECT_EQ(outputPPDInfo(), 0);
  EXPECT_TRUE(allFiles().empty());
}

TEST_F(PpdInfoFile, ADumpFileThatCannotBeCreatedIsAFailure) {
  switchOn(true);
  ScopedEnv ppdVariable("PPD", kFixturePpd.c_str());
  const std::string victim = scratch_.file("victim");
  test::writeFile(victim, {'s', 'a', 'f', 'e'});
  fs::create_symlink(victim, debugFile("ppdInfo"));
  EXPECT_EQ(outputPPDInfo(), -1);
  EXPECT_EQ(readText(victim), "safe");
}

}  // namespace
}  // namespace vk208
