#include "debug/ppd_dump.h"

#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/cups_handles.h"
#include "debug/debug_log.h"
#include "debug/debug_files.h"
#include "debug/debug_mode.h"

namespace vk208 {

namespace {

struct IntField {
  const char* label;
  int ppd_file_t::*field;
};

struct StringField {
  const char* label;
  char* ppd_file_t::*field;
};

constexpr std::array<IntField, 9> kDeviceFields = {{
    {"language_level", &ppd_file_t::language_level},
    {"color_device", &ppd_file_t::color_device},
    {"variable_sizes", &ppd_file_t::variable_sizes},
    {"accurate_screens", &ppd_file_t::accurate_screens},
    {"contone_only", &ppd_file_t::contone_only},
    {"landscape", &ppd_file_t::landscape},
    {"model_number", &ppd_file_t::model_number},
    {"manual_copies", &ppd_file_t::manual_copies},
    {"throughput", &ppd_file_t::throughput},
}};

constexpr std::array<StringField, 11> kJclAndNameFields = {{
    {"jcl_begin", &ppd_file_t::jcl_begin},
    {"jcl_ps", &ppd_file_t::jcl_ps},
    {"jcl_end", &ppd_file_t::jcl_end},
    {"lang_encoding", &ppd_file_t::lang_encoding},
    {"lang_version", &ppd_file_t::lang_version},
    {"modelname", &ppd_file_t::modelname},
    {"ttrasterizer", &ppd_file_t::ttrasterizer},
    {"manufacturer", &ppd_file_t::manufacturer},
    {"product", &ppd_file_t::product},
    {"nickname", &ppd_file_t::nickname},
    {"shortnickname", &ppd_file_t::shortnickname},
}};

struct NamedValue {
  int value;
  const char* name;
};

constexpr std::array<NamedValue, 6> kColorSpaceNames = {{
    {PPD_CS_CMYK, "PPD_CS_CMYK"},
    {PPD_CS_CMY, "PPD_CS_CMY"},
    {PPD_CS_GRAY, "PPD_CS_GRAY"},
    {PPD_CS_RGB, "PPD_CS_RGB"},
    {PPD_CS_RGBK, "PPD_CS_RGBK"},
    {PPD_CS_N, "PPD_CS_N"},
}};
static_assert(kColorSpaceNames[0].value == -4 && kColorSpaceNames[5].value == 5);

constexpr std::array<NamedValue, 3> kUiNames = {{
    {PPD_UI_BOOLEAN, "PPD_UI_BOOLEAN"},
    {PPD_UI_PICKONE, "PPD_UI_PICKONE"},
    {PPD_UI_PICKMANY, "PPD_UI_PICKMANY"},
}};
static_assert(kUiNames[2].value == 2);

constexpr std::array<NamedValue, 6> kSectionNames = {{
    {PPD_ORDER_ANY, "PPD_ORDER_ANY"},
    {PPD_ORDER_DOCUMENT, "PPD_ORDER_DOCUMENT"},
    {PPD_ORDER_EXIT, "PPD_ORDER_EXIT"},
    {PPD_ORDER_JCL, "PPD_ORDER_JCL"},
    {PPD_ORDER_PAGE, "PPD_ORDER_PAGE"},
    {PPD_ORDER_PROLOG, "PPD_ORDER_PROLOG"},
}};
static_assert(kSectionNames[5].value == 5);

template <std::size_t N>
const char* nameOf(const std::array<NamedValue, N>& names, int value) {
  for (const NamedValue& entry : names) {
    if (entry.value == value) return entry.name;
  }
  return nullptr;
}

// "<label> = <name>" for a known value, "<label> = <number>" for any other.
template <std::size_t N>
void enumLine(int fd, const char* label, const std::array<NamedValue, N>& names, int value) {
  if (const char* name = nameOf(names, value)) {
    (void)writeFormatted(fd, "%s = %s\n", label, name);
  } else {
    (void)writeFormatted(fd, "%s = %d\n", label, value);
  }
}

void stringLine(int fd, const char* label, const char* value) {
  (void)writeFormatted(fd, "%s = %s\n", label, value != nullptr ? value : "NULL");
}

void intLine(int fd, const char* label, int value) { (void)writeFormatted(fd, "%s = %d\n", label, value); }

double wide(float value) { return static_cast<double>(value); }

// The int a C enum field holds. CUPS may store any value there, and C++ may
// not read one outside the enumerators' range through the enum type.
template <typename Enum>
int rawValue(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int));
  int value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

void emulationLine(int fd, const ppd_emul_t& emulation) {
  (void)writeFormatted(fd, "emulation name = %s (", emulation.name);
  (void)writeFormatted(fd, "start=%s", emulation.start != nullptr ? emulation.start : "NULL");
  (void)writeFormatted(fd, "stop=%s", emulation.stop != nullptr ? emulation.stop : "NULL");
  (void)writeFormatted(fd, ")\n");
}

void sizeLines(int fd, const ppd_size_t& size) {
  (void)writeFormatted(fd, "size marked = %d\n", size.marked);
  (void)writeFormatted(fd, "size name = %s\n", size.name);
  (void)writeFormatted(fd, "size (width, length) = (%f, %f)\n", wide(size.width), wide(size.length));
  (void)writeFormatted(fd, "size (left, bottom, right, top) = (%f, %f, %f, %f)\n", wide(size.left), wide(size.bottom),
                       wide(size.right), wide(size.top));
}

void constraintLines(int fd, const ppd_const_t& constraint) {
  (void)writeFormatted(fd, "const option1 = %s\n", constraint.option1);
  (void)writeFormatted(fd, "const choice1 = %s\n", constraint.choice1);
  (void)writeFormatted(fd, "const option2 = %s\n", constraint.option2);
  (void)writeFormatted(fd, "const choice2 = %s\n", constraint.choice2);
}

void profileLines(int fd, const ppd_profile_t& profile) {
  (void)writeFormatted(fd, "profiles resolution = %s\n", profile.resolution);
  (void)writeFormatted(fd, "profiles media_type = %s\n", profile.media_type);
  (void)writeFormatted(fd, "profiles density = %f\n", wide(profile.density));
  (void)writeFormatted(fd, "profiles gamma = %f\n", wide(profile.gamma));
  for (int r = 0; r < 3; ++r) {
    (void)writeFormatted(fd, "profiles matrix[%d][0-2] : [%f] [%f] [%f]\n", r, wide(profile.matrix[r][0]),
                         wide(profile.matrix[r][1]), wide(profile.matrix[r][2]));
  }
}

void attributeLines(int fd, const ppd_attr_t& attribute) {
  (void)writeFormatted(fd, "attr name = %s\n", attribute.name);
  (void)writeFormatted(fd, "attr spec = %s\n", attribute.spec);
  (void)writeFormatted(fd, "attr text = %s\n", attribute.text);
  if (attribute.value != nullptr) (void)writeFormatted(fd, "attr value = %s\n", attribute.value);
}

void choiceLines(int fd, const ppd_choice_t& choice) {
  (void)writeFormatted(fd, "choice choice = %s\n", choice.choice);
  (void)writeFormatted(fd, "choice text = %s\n", choice.text);
  stringLine(fd, "choice code", choice.code);
}

void optionLines(int fd, const ppd_option_t& option) {
  (void)writeFormatted(fd, "option conflicted = %d\n", static_cast<int>(static_cast<signed char>(option.conflicted)));
  (void)writeFormatted(fd, "option keyword = %s\n", option.keyword);
  (void)writeFormatted(fd, "option defchoice = %s\n", option.defchoice);
  (void)writeFormatted(fd, "option text = %s\n", option.text);
  enumLine(fd, "option ui", kUiNames, rawValue(option.ui));
  enumLine(fd, "option section", kSectionNames, rawValue(option.section));
  (void)writeFormatted(fd, "option order = %f\n", wide(option.order));
  (void)writeFormatted(fd, "option num_choices = %d\n", option.num_choices);
  if (option.choices == nullptr) return;
  for (int c = 0; c < option.num_choices; ++c) choiceLines(fd, option.choices[c]);
}

// Rows of "name = value" for each set entry of a list of strings; a null list
// gives its own null line.
void stringListLines(int fd, const char* label, char* const* list, int count) {
  if (list == nullptr) {
    stringLine(fd, label, nullptr);
    return;
  }
  for (int k = 0; k < count; ++k) {
    if (list[k] != nullptr) stringLine(fd, label, list[k]);
  }
}

// Walks a list of records; a null list gives the line "<label> = NULL".
template <typename Record, typename Writer>
void recordListLines(int fd, const char* label, const Record* list, int count, Writer write) {
  if (list == nullptr) {
    stringLine(fd, label, nullptr);
    return;
  }
  for (int k = 0; k < count; ++k) write(fd, list[k]);
}

}  // namespace

void ppd_group(int fd, const ppd_group_t* group) {
  if (group == nullptr) return;
  (void)writeFormatted(fd, "group text = %s\n", group->text);
  (void)writeFormatted(fd, "group name = %s\n", group->name);
  (void)writeFormatted(fd, "num_options = %d\n", group->num_options);
  if (group->options != nullptr) {
    for (int k = 0; k < group->num_options; ++k) optionLines(fd, group->options[k]);
  }
  (void)writeFormatted(fd, "num_subgroups = %d\n", group->num_subgroups);
  if (group->subgroups != nullptr) {
    for (int k = 0; k < group->num_subgroups; ++k) ppd_group(fd, &group->subgroups[k]);
  }
}

int out_fd_ppdInfomation(int fd, const ppd_file_t* ppd) {
  if (ppd == nullptr) return -1;
  for (const IntField& row : kDeviceFields) intLine(fd, row.label, ppd->*row.field);
  enumLine(fd, "colorspace", kColorSpaceNames, rawValue(ppd->colorspace));
  stringLine(fd, "patches", ppd->patches);

  intLine(fd, "num_emulations", ppd->num_emulations);
  recordListLines(fd, "num_emulations", ppd->emulations, ppd->num_emulations, emulationLine);

  for (const StringField& row : kJclAndNameFields) stringLine(fd, row.label, ppd->*row.field);

  intLine(fd, "num_groups", ppd->num_groups);
  recordListLines(fd, "groups", ppd->groups, ppd->num_groups,
                  [](int to, const ppd_group_t& group) { ppd_group(to, &group); });

  intLine(fd, "num_sizes", ppd->num_sizes);
  recordListLines(fd, "sizes", ppd->sizes, ppd->num_sizes, sizeLines);
  (void)writeFormatted(fd, "custom_min = (%f, %f)\n", wide(ppd->custom_min[0]), wide(ppd->custom_min[1]));
  (void)writeFormatted(fd, "custom_max = (%f, %f)\n", wide(ppd->custom_max[0]), wide(ppd->custom_max[1]));
  (void)writeFormatted(fd, "custom_margins = (%f, %f, %f, %f)\n", wide(ppd->custom_margins[0]),
                       wide(ppd->custom_margins[1]), wide(ppd->custom_margins[2]), wide(ppd->custom_margins[3]));

  intLine(fd, "num_consts", ppd->num_consts);
  recordListLines(fd, "consts", ppd->consts, ppd->num_consts, constraintLines);

  intLine(fd, "num_fonts", ppd->num_fonts);
  stringListLines(fd, "fonts", ppd->fonts, ppd->num_fonts);

  intLine(fd, "num_profiles", ppd->num_profiles);
  recordListLines(fd, "profiles", ppd->profiles, ppd->num_profiles, profileLines);

  intLine(fd, "num_filters", ppd->num_filters);
  stringListLines(fd, "filters", ppd->filters, ppd->num_filters);

  intLine(fd, "flip_duplex", ppd->flip_duplex);
  stringLine(fd, "protocols", ppd->protocols);
  stringLine(fd, "pcfilename", ppd->pcfilename);

  intLine(fd, "num_attrs", ppd->num_attrs);
  intLine(fd, "cur_attr", ppd->cur_attr);
  if (ppd->attrs == nullptr) {
    stringLine(fd, "attrs", nullptr);
  } else {
    for (int k = 0; k < ppd->num_attrs; ++k) {
      if (ppd->attrs[k] != nullptr) attributeLines(fd, *ppd->attrs[k]);
    }
  }
  return 0;
}

int outputPPDInfo() {
  if (getDebugMode() < kDebugOn) return 0;
  std::string dir;
  if (const int result = copyDebugPath(&dir); result != 0) return result;
  const std::string path = debugFileName(kPpdInfoBaseName);
  const char* ppdPath = std::getenv("PPD");
  if (ppdPath == nullptr) return 0;
  const PpdHandle ppd(ppdOpenFile(ppdPath));
  if (ppd == nullptr) return 0;
  int fd = -1;
  if (open_logFile2(path.c_str(), &fd, O_RDWR, true) != 0) return -1;
  (void)out_fd_ppdInfomation(fd, ppd.get());
  (void)close_logFile(fd);
  return 0;
}

}  // namespace vk208
