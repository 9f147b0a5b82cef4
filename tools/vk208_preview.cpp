// vk208-preview: shows what the printer would do with a command stream (a
// .prn file written by rastertovk208, a print data capture of the debug mode,
// or a device file of a CUPS queue).
//
//   vk208-preview [-q] [-o PREFIX] FILE
//
// Lists every command with its byte offset and decoded parameters, renders
// every page as the printer would print it and, with -o, writes page N as
// PREFIX-N.png (1-bit, 300 dpi). A malformed stream (unknown command,
// truncated parameters or data) is reported with its byte offset; the pages
// decoded before it are still rendered. Dots beyond the media width are
// warned about.
//
// Exit status: 0 for a well-formed stream (warnings allowed), 1 for a usage
// or file error, 2 for a malformed stream.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command/stream_decoder.h"
#include "command/stream_render.h"
#include "tools/page_png.h"

namespace vk208 {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitMalformed = 2;

void usage(std::FILE* to) {
  std::fputs(
      "Usage: vk208-preview [-q] [-o PREFIX] FILE\n"
      "Lists the commands of a printer stream with their byte offsets and renders its pages.\n"
      "  -o PREFIX  write page N as PREFIX-N.png (1-bit, 300 dpi)\n"
      "  -q         leave out the command listing\n"
      "FILE may be - for standard input.\n",
      to);
}

bool readAll(const char* path, std::vector<uint8_t>* out, std::string* error) {
  std::FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) {
    *error = std::string("cannot read ") + path;
    return false;
  }
  *out = std::move(bytes);
  return true;
}

const char* formFeedName(uint32_t mode) {
  switch (mode) {
    case 0: return "No";
    case 1: return "Fixed";
    case 2: return "End";
    case 3: return "Ret";
    default: return "unknown";
  }
}

void printSetup(const StreamSetup& s) {
  std::printf("setup:");
  if (s.twoPly) std::printf(" two-ply %s,", *s.twoPly != 0 ? "on" : "off");
  if (s.density) std::printf(" density %u (level %.1f),", *s.density, *s.density / 25.0);
  if (s.formFeedMode) std::printf(" form feed %s,", formFeedName(*s.formFeedMode));
  if (s.perforated) std::printf(" perforation %s,", *s.perforated != 0 ? "on" : "off");
  if (s.mediaWidthBytes) std::printf(" media width %u bytes (%u dots),", *s.mediaWidthBytes, *s.mediaWidthBytes * 8);
  if (s.mediaLength) std::printf(" sheet length %u dot lines,", *s.mediaLength);
  if (s.rollLength) {
    if (*s.rollLength == 0xFFFF) {
      std::printf(" roll length endless,");
    } else {
      std::printf(" roll length %u dot lines,", *s.rollLength);
    }
  }
  std::printf(" end\n");
}

}  // namespace
}  // namespace vk208

int main(int argc, char** argv) {
  using namespace vk208;
  bool quiet = false;
  std::string prefix;
  if (argc > 1 && std::string_view{argv[1]} == "--help") {
    usage(stdout);
    return kExitOk;
  }
  int opt;
  while ((opt = getopt(argc, argv, "qo:h")) != -1) {
    switch (opt) {
      case 'q': quiet = true; break;
      case 'o': prefix = optarg; break;
      case 'h': usage(stdout); return kExitOk;
      default: usage(stderr); return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    usage(stderr);
    return kExitUsage;
  }
  const char* path = argv[optind];
  std::vector<uint8_t> bytes;
  std::string error;
  if (!readAll(path, &bytes, &error)) {
    std::fprintf(stderr, "vk208-preview: %s\n", error.c_str());
    return kExitUsage;
  }

  const DecodedStream decoded = decodeStream(bytes);
  if (!quiet) {
    for (const DecodedCommand& c : decoded.commands) std::printf("%10zu  %s\n", c.offset, formatCommand(c).c_str());
  }
  if (decoded.error) {
    std::fprintf(stderr, "vk208-preview: %s: malformed stream at byte offset %zu: %s\n", path, decoded.error->offset,
                 decoded.error->message.c_str());
  }

  const RenderedStream rendered = renderStream(decoded);
  std::printf("%s: %zu bytes, %zu commands, %zu pages\n", path, bytes.size(), decoded.commands.size(),
              rendered.pages.size());
  printSetup(rendered.setup);
  int status = decoded.error ? kExitMalformed : kExitOk;
  for (const RenderedPage& page : rendered.pages) {
    std::printf("page %u at byte %zu: %u x %u dots (%.2f x %.2f in), %u raster commands, %llu dots printed", page.number,
                page.offset, page.width, page.height, page.width / double(kDotsPerInch),
                page.height / double(kDotsPerInch), page.rasterCommands,
                static_cast<unsigned long long>(page.dots));
    if (page.rasterCommands == 0) std::printf(", blank (paper fed %u dot lines)", page.fedLines);
    if (!prefix.empty()) {
      const std::string png = prefix + "-" + std::to_string(page.number) + ".png";
      if (writePagePng(page, png, &error) != 0) {
        std::printf("\n");
        std::fprintf(stderr, "vk208-preview: %s\n", error.c_str());
        if (status == kExitOk) status = kExitUsage;
        continue;
      }
      std::printf(" -> %s", png.c_str());
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  for (const RenderWarning& w : rendered.warnings) {
    std::fprintf(stderr, "vk208-preview: %s: warning at byte offset %zu: %s\n", path, w.offset, w.message.c_str());
  }
  return status;
}
