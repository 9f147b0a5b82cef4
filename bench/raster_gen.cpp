// vk208-raster-gen: writes benchmark and test pages as a CUPS raster stream.
//
//   vk208-raster-gen [--uncompressed] OUT PAGE...
//
// PAGE is "kind:WIDTHxHEIGHT[:bpl=N][:dpi=N][:seed=N]" with kind one of
// photo, text, blank, black, noise, ramp, sparse; each PAGE is one page.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/inputs.h"

int main(int argc, char** argv) {
  using namespace vk208::bench;
  int first = 1;
  bool compressed = true;
  if (argc > 1 && std::strcmp(argv[1], "--uncompressed") == 0) {
    compressed = false;
    ++first;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "Usage: %s [--uncompressed] OUT kind:WIDTHxHEIGHT[:bpl=N][:dpi=N][:seed=N]...\n", argv[0]);
    return 2;
  }
  std::vector<PageSpec> pages;
  for (int k = first + 1; k < argc; ++k) {
    const std::optional<PageSpec> spec = parsePageSpec(argv[k]);
    if (!spec) {
      std::fprintf(stderr, "%s: bad page \"%s\"\n", argv[0], argv[k]);
      return 2;
    }
    pages.push_back(*spec);
  }
  if (!writeRasterFile(argv[first], pages, compressed)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[first]);
    return 1;
  }
  return 0;
}
