// The PPD dump: in the debug modes, "ppdInfo_<job>_<ticks>.log" in the debug
// directory receives the printer's PPD (named by $PPD) as CUPS parses it, one
// value per line: every scalar of ppd_file_t, the groups with their options,
// choices and subgroups, page sizes, custom size limits, constraints, fonts,
// colour profiles, filters and attributes. Lines are written whole however
// long they are (option code, JCL, attribute values).
#pragma once

#include <cups/ppd.h>

#include <string_view>

namespace vk208 {

inline constexpr std::string_view kPpdInfoBaseName = "ppdInfo";

// 0 when diagnostics are off, when $PPD names no readable PPD (then no dump
// file is made) or when the dump was written; -1 when the dump file cannot be
// created.
int outputPPDInfo();

// -1 for a null record (nothing written), else 0.
int out_fd_ppdInfomation(int fd, const ppd_file_t* ppd);

// One group block, its subgroups' blocks after it; a null group writes nothing.
void ppd_group(int fd, const ppd_group_t* group);

}  // namespace vk208
