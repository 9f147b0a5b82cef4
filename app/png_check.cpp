/*
 * Decodes a PNG through libpng and throws the pixels away, so that the only result is a
 * description of what stopped it, or an empty string. Errors inside libpng reach the handler,
 * which stores the message in the caller's string and jumps back to the setjmp point there. The
 * file and the libpng structures are released by their owners on every return.
 */
#include "app/png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace vk208::app {
namespace {

// Far beyond any page the printer takes (PAPPL scales images to the page);
// it bounds the row buffer and the rows read.
constexpr png_uint_32 kMaxSide = 65536;

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Must not return to libpng; the first message stored is the one reported.
[[noreturn]] void fail(png_structp png, png_const_charp message) {
  auto* problem = static_cast<std::string*>(png_get_error_ptr(png));
  if (problem->empty()) *problem = message ? message : "unreadable PNG";
  png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

std::string pngProblem(const char* filename) {
  std::unique_ptr<std::FILE, FileClose> file{std::fopen(filename, "rb")};
  if (!file) return "the document cannot be opened";
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return "the document is not a PNG image";
  }
  std::string problem;
  Reader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, fail, ignoreWarning);
  if (!r.png) return "out of memory";
  r.info = png_create_info_struct(r.png);
  if (!r.info) return "out of memory";
  std::vector<png_byte> row;  // before setjmp: its destructor must run after a longjmp
  if (setjmp(png_jmpbuf(r.png))) return "the PNG image is damaged or incomplete (" + problem + ")";
  png_init_io(r.png, file.get());
  // The eight signature bytes are already read; without this libpng would look for them again and
  // reject the file.
  png_set_sig_bytes(r.png, sizeof signature);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return "the PNG image is too large for this printer";
  }
  // An Adam7 image takes 7 passes over all rows, any other 1; must precede the update, which fixes
  // the row size.
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  row.resize(png_get_rowbytes(r.png, r.info));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(r.png, row.data(), nullptr);
  }
  // Reads on to the end chunk, so a file cut after its last row fails too.
  png_read_end(r.png, nullptr);
  return {};
}

}  // namespace vk208::app
