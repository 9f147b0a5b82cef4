// vk208-app-pages: writes the Printer Application's test pages.
//
//   vk208-app-pages [--pages N] OUT.pwg [OUT.ras]
//
// OUT.pwg is what an IPP client sends (Letter, sgray_8, 300 dpi); OUT.ras
// the pages' imageable areas as the CUPS chain hands them to the filter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/app_pages.h"

int main(int argc, char** argv) {
  int first = 1;
  unsigned long pages = 1;
  if (argc > 2 && std::strcmp(argv[1], "--pages") == 0) {
    pages = std::strtoul(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc - first < 1 || argc - first > 2 || pages == 0 || pages > 1000) {
    std::fprintf(stderr, "Usage: %s [--pages N] OUT.pwg [OUT.ras]\n", argv[0]);
    return 2;
  }
  const std::string failed =
      vk208::test::app::writePages(static_cast<uint32_t>(pages), argv[first], argc - first == 2 ? argv[first + 1] : "");
  if (!failed.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failed.c_str());
    return 1;
  }
  return 0;
}
