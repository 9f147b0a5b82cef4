/*
 * Encodes one rendered page through libpng, row by row, into a file it creates or overwrites.
 * writePagePng owns the file, the libpng structs and the row buffer; encode only borrows them, so
 * they are still released after libpng jumps out on an error. Success needs both the encoding and
 * the closing of the file to work, and a failure of either removes the file.
 */
#include "tools/page_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/paper.h"

namespace vk208 {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  PngWriter() = default;
  // Also covers a half-built writer: libpng accepts a null png, and info is passed only if it was
  // created.
  ~PngWriter() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// PNG stores density per metre; at 300 dpi this is 3000000 / 254 = 11811, rounded down.
constexpr png_uint_32 kPixelsPerMetre = kDotsPerInch * 10000 / 254;

// libpng reports errors by longjmp; this frame holds nothing that needs a
// destructor, so the jump skips no cleanup.
bool encode(png_structp png, png_infop info, std::FILE* file, const RenderedPage& page, png_bytep rowBuffer) {
  // Must precede the other libpng calls, whose errors land here; a zero width or height does too,
  // from png_set_IHDR.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, kPixelsPerMetre, kPixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const std::size_t rowBytes = page.rowBytes();
  for (uint32_t y = 0; y < page.height; ++y) {
    // A set bit prints; PNG gray 1 is white.
    const uint8_t* source = page.bits.data() + y * rowBytes;
    // Inverted into a separate buffer because the page is const: 0x80 becomes 0x7F, one black dot
    // and seven white.
    for (std::size_t k = 0; k < rowBytes; ++k) rowBuffer[k] = static_cast<png_byte>(~source[k]);
    png_write_row(png, rowBuffer);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

int writePagePng(const RenderedPage& page, const std::string& path, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    *error = "cannot create " + path;
    return -1;
  }
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer.png != nullptr) writer.info = png_create_info_struct(writer.png);
  if (writer.png == nullptr || writer.info == nullptr) {
    *error = "out of memory for the PNG encoder";
    return -1;
  }
  std::vector<png_byte> rowBuffer(page.rowBytes());
  const bool encoded = encode(writer.png, writer.info, file.get(), page, rowBuffer.data());
  // Closing flushes buffered data, so a full disk may show only here; release() keeps the
  // destructor from closing twice.
  const bool closed = std::fclose(file.release()) == 0;
  if (!encoded || !closed) {
    *error = "cannot write " + path;
    std::remove(path.c_str());
    return -1;
  }
  return 0;
}

}  // namespace vk208
