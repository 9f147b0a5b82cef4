// vk208-floor: the least any filter of this raster must do. Reads every page
// of a CUPS raster stream through libcups, line by line as the filter does,
// and folds every byte into a checksum, which it prints so that nothing is
// optimised away.
//
//   vk208-floor [file]    (standard input without a file)
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  const int fd = argc > 1 ? ::open(argv[1], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::unique_ptr<cups_raster_t, decltype(&cupsRasterClose)> raster(cupsRasterOpen(fd, CUPS_RASTER_READ),
                                                                          &cupsRasterClose);
  if (!raster) return 1;
  cups_page_header2_t header;
  uint64_t sum = 0;
  unsigned pages = 0;
  std::vector<uint8_t> line;
  while (cupsRasterReadHeader2(raster.get(), &header) != 0) {
    ++pages;
    line.resize(header.cupsBytesPerLine);
    for (uint32_t y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster.get(), line.data(), header.cupsBytesPerLine) == 0) break;
      // Eight bytes at a time: touching each byte, not more.
      std::size_t x = 0;
      for (; x + 8 <= line.size(); x += 8) {
        uint64_t word;
        std::memcpy(&word, line.data() + x, sizeof word);
        sum += word;
      }
      for (; x < line.size(); ++x) sum += line[x];
    }
  }
  std::printf("%u pages, checksum %016llx\n", pages, static_cast<unsigned long long>(sum));
  return 0;
}
