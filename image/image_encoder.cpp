#include "image/image_encoder.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "debug/debug_files.h"
#include "debug/debug_mode.h"
#include "image/bitfield_map.h"
#include "image/jpeg_errors.h"

namespace vk208 {

namespace {

// Where the colour components of a stored pixel sit next to its fourth one.
enum class Extra : uint8_t {
  kNone,       // gray: the pixel is its one component
  kSkipFirst,  // X, R, G, B: X carries no colour and is not stored in files
  kAlphaFirst, // A, R, G, B
  kAlphaLast,  // R, G, B, A
};

// How a source pixel becomes a stored pixel.
enum class Conversion : uint8_t {
  kCopy,       // byte for byte, a whole row at a time
  kZeroFirst,  // a zero component, then the three source samples
  kInvert,     // every bit inverted
  kBits,       // 1-bit source: a set bit paints 0
};

struct KindTraits {
  uint8_t storedBytes;   // per pixel
  uint8_t sourceBytes;   // per pixel; 0 for the 1-bit kind
  uint8_t initialByte;
  uint8_t bitsPerComponent;
  uint8_t colours;       // 1 gray, 3 RGB
  Extra extra;
  Conversion conversion;
};

constexpr std::array<KindTraits, kMaxImageKind + 1> kKinds = {{
    {4, 3, 0xFF, 8, 3, Extra::kSkipFirst, Conversion::kZeroFirst},   // 0
    {4, 4, 0xFF, 8, 3, Extra::kSkipFirst, Conversion::kCopy},        // 1
    {4, 4, 0xFF, 8, 3, Extra::kAlphaFirst, Conversion::kCopy},       // 2
    {4, 4, 0xFF, 8, 3, Extra::kAlphaLast, Conversion::kCopy},        // 3
    {1, 1, 0xFF, 8, 1, Extra::kNone, Conversion::kCopy},             // 4
    {1, 1, 0x00, 8, 1, Extra::kNone, Conversion::kInvert},           // 5
    {8, 6, 0xFF, 16, 3, Extra::kSkipFirst, Conversion::kZeroFirst},  // 6
    {8, 8, 0xFF, 16, 3, Extra::kSkipFirst, Conversion::kCopy},       // 7
    {8, 8, 0xFF, 16, 3, Extra::kAlphaFirst, Conversion::kCopy},      // 8
    {8, 8, 0xFF, 16, 3, Extra::kAlphaLast, Conversion::kCopy},       // 9
    {2, 2, 0xFF, 16, 1, Extra::kNone, Conversion::kCopy},            // 10
    {2, 2, 0x00, 16, 1, Extra::kNone, Conversion::kInvert},          // 11
    {1, 0, 0xFF, 8, 1, Extra::kNone, Conversion::kBits},             // 12
}};

constexpr bool traitsConsistent() {
  for (const KindTraits& k : kKinds) {
    const uint32_t components = k.colours + (k.extra == Extra::kNone ? 0u : 1u);
    if (components * k.bitsPerComponent / 8 != k.storedBytes) return false;
    if (k.conversion == Conversion::kCopy && k.sourceBytes != k.storedBytes) return false;
    if (k.conversion == Conversion::kZeroFirst && k.sourceBytes + k.bitsPerComponent / 8 != k.storedBytes) {
      return false;
    }
  }
  return true;
}
static_assert(traitsConsistent());
static_assert(kKinds[kImageKindInvertedGray8].initialByte == 0x00 &&
              kKinds[kImageKindInvertedGray16].initialByte == 0x00 && kKinds[kImageKindBitmap].initialByte == 0xFF);

// The pixel layout a file stores: gray, RGB or RGBA at 8 or 16 bits.
struct FileLayout {
  uint32_t channels;
  uint32_t bitsPerSample;
  bool alpha;
};

FileLayout fileLayout(const KindTraits& k, int32_t format) {
  // JPEG holds neither alpha nor 16-bit samples: alpha is dropped and each
  // 16-bit component keeps its high byte.
  const bool jpeg = format == kImageFormatJPEG;
  const bool alpha = !jpeg && (k.extra == Extra::kAlphaFirst || k.extra == Extra::kAlphaLast);
  return {k.colours + (alpha ? 1u : 0u), jpeg ? 8u : k.bitsPerComponent, alpha};
}

// A stored image row as the file wants it: the ignored first component left
// out, alpha moved last, 16-bit samples in big-endian (PNG) or host (TIFF)
// order, or cut to their high byte.
void fileRow(const ImageObj& image, uint64_t y, const FileLayout& layout, bool bigEndian16, uint8_t* out) {
  const KindTraits& k = kKinds[image.kind];
  const uint32_t componentBytes = k.bitsPerComponent / 8u;
  const uint32_t firstColour = (k.extra == Extra::kSkipFirst || k.extra == Extra::kAlphaFirst) ? 1u : 0u;
  const uint32_t alphaIndex = k.extra == Extra::kAlphaFirst ? 0u : 3u;
  const uint8_t* row = image.pixels.get() + y * image.width * k.storedBytes;
  std::array<uint32_t, 4> order{};
  for (uint32_t c = 0; c < k.colours; ++c) order[c] = (firstColour + c) * componentBytes;
  if (layout.alpha) order[k.colours] = alphaIndex * componentBytes;
  const bool hostBig = std::endian::native == std::endian::big;
  for (uint64_t x = 0; x < image.width; ++x) {
    const uint8_t* pixel = row + x * k.storedBytes;
    for (uint32_t c = 0; c < layout.channels; ++c) {
      const uint8_t* component = pixel + order[c];
      if (componentBytes == 1) {
        *out++ = component[0];
      } else if (layout.bitsPerSample == 8) {
        *out++ = component[1];  // high byte of a little-endian sample
      } else if (bigEndian16 || hostBig) {
        *out++ = component[1];
        *out++ = component[0];
      } else {
        *out++ = component[0];
        *out++ = component[1];
      }
    }
  }
}

// Rows of gray 8-bit kinds already are what every format stores.
bool storedRowIsFileRow(const ImageObj& image) { return kKinds[image.kind].storedBytes == 1; }

// Keeps the row buffer and yields the file row for y.
struct RowSource {
  const ImageObj& image;
  FileLayout layout;
  bool bigEndian16;
  std::vector<uint8_t> buffer;

  uint8_t* row(uint64_t y) {
    if (storedRowIsFileRow(image)) return image.pixels.get() + y * image.width;
    fileRow(image, y, layout, bigEndian16, buffer.data());
    return buffer.data();
  }
};

// libpng and libjpeg report errors by longjmp. These functions hold no
// object with a destructor between setjmp and the library calls, so a jump
// skips nothing that needs releasing.

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

bool encodePng(FILE* file, RowSource* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // The default limits (a million pixels each way) are for reading; a page
  // image of a long roll may exceed them.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_init_io(png, file);
  const int colourType = rows->layout.channels == 1   ? PNG_COLOR_TYPE_GRAY
                         : rows->layout.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows->image.width), static_cast<png_uint_32>(rows->image.height),
               static_cast<int>(rows->layout.bitsPerSample), colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint64_t y = 0; y < rows->image.height; ++y) png_write_row(png, rows->row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // libpng does not examine its final flush.
  return std::fflush(file) == 0 && std::ferror(file) == 0;
}

bool encodeJpeg(FILE* file, RowSource* rows) {
  jpeg_compress_struct cinfo{};
  JpegErrorManager error{};
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.output_message = jpegSilence;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  // Dimensions above JPEG's 65500 are refused by jpeg_start_compress.
  cinfo.image_width = static_cast<JDIMENSION>(std::min<uint64_t>(rows->image.width, 0xFFFFFFFFu));
  cinfo.image_height = static_cast<JDIMENSION>(std::min<uint64_t>(rows->image.height, 0xFFFFFFFFu));
  cinfo.input_components = static_cast<int>(rows->layout.channels);
  cinfo.in_color_space = rows->layout.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Best quality also means no chroma subsampling.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  for (uint64_t y = 0; y < rows->image.height; ++y) {
    JSAMPROW row = rows->row(y);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the stdio stream and fails through error_exit when it cannot.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

int tiffSilence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Takes the descriptor over: libtiff closes it.
bool encodeTiff(int fd, const char* name, RowSource* rows) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    ::close(fd);
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiffSilence, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiffSilence, nullptr);
  TIFF* tif = TIFFFdOpenExt(fd, name, "w", options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) {
    ::close(fd);
    return false;
  }
  const FileLayout& layout = rows->layout;
  bool ok = rows->image.width <= 0xFFFFFFFFu && rows->image.height <= 0xFFFFFFFFu;
  ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rows->image.width)) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows->image.height)) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(layout.bitsPerSample)) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layout.channels)) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                          layout.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
  ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1;
  if (ok && layout.alpha) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t{1}, &extra) == 1;
  }
  ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) == 1;
  for (uint64_t y = 0; ok && y < rows->image.height; ++y) {
    ok = TIFFWriteScanline(tif, rows->row(y), static_cast<uint32_t>(y), 0) == 1;
  }
  ok = ok && TIFFFlush(tif) == 1;
  TIFFClose(tif);
  return ok;
}

bool encode(int fd, const ImageObj& image) {
  const FileLayout layout = fileLayout(kKinds[image.kind], image.format);
  RowSource rows{image, layout, image.format == kImageFormatPNG, {}};
  if (!storedRowIsFileRow(image)) {
    try {
      rows.buffer.resize(image.width * layout.channels * (layout.bitsPerSample / 8));
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return false;
    }
  }
  if (image.format == kImageFormatTIFF) return encodeTiff(fd, image.fileURL.c_str(), &rows);
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  const bool ok = image.format == kImageFormatPNG ? encodePng(file, &rows) : encodeJpeg(file, &rows);
  return std::fclose(file) == 0 && ok;
}

std::unique_ptr<uint8_t[]> tryMakePixels(std::size_t size) {
  try {
    return std::make_unique_for_overwrite<uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

uint32_t imageKindBytesPerPixel(uint32_t kind) { return kind > kMaxImageKind ? 0 : kKinds[kind].storedBytes; }

int InitializeImageObj(std::string_view fileURL, uint64_t width, uint64_t height, uint32_t kind, int32_t format,
                       std::unique_ptr<ImageObj>* out) {
  if (fileURL.empty() || width == 0 || height == 0 || out == nullptr) return -1;
  out->reset();
  if (kind > kMaxImageKind) return -1;
  const KindTraits& k = kKinds[kind];
  uint64_t size = 0;
  if (__builtin_mul_overflow(width, height, &size) || __builtin_mul_overflow(size, k.storedBytes, &size) ||
      size > kMaxImageBytes) {
    return -1;
  }
  std::unique_ptr<uint8_t[]> pixels = tryMakePixels(static_cast<std::size_t>(size));
  if (!pixels) return -1;
  std::memset(pixels.get(), k.initialByte, static_cast<std::size_t>(size));
  try {
    auto image = std::make_unique<ImageObj>();
    image->pixels = std::move(pixels);
    image->width = width;
    image->height = height;
    image->fileURL = std::string(fileURL);
    image->kind = kind;
    image->format = format;
    *out = std::move(image);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int OutputImageData(ImageObj* image, uint64_t x, uint64_t y, uint64_t width, uint64_t lines,
                    const uint8_t* source) {
  if (image == nullptr || image->kind > kMaxImageKind || source == nullptr) return -1;
  const KindTraits& k = kKinds[image->kind];
  if (x >= image->width || y >= image->height) return 0;
  const uint64_t columns = std::min(width, image->width - x);
  const uint64_t rows = std::min(lines, image->height - y);
  if (columns == 0 || rows == 0) return 0;
  const uint64_t destinationStride = image->width * k.storedBytes;
  uint8_t* destination = image->pixels.get() + y * destinationStride + x * k.storedBytes;

  if (k.conversion == Conversion::kBits) {
    // The map's offsets are 32-bit: a block it cannot address is refused.
    const uint64_t rowBytes = (width + 7) / 8;
    if (width > 0xFFFFFFFFu || lines > 0xFFFFFFFFu || (lines - 1) * rowBytes > 0xFFFFFFFFu) return -1;
    MapStructure map{};
    // The map only reads here; its record type is shared with the writer side.
    initMapStructure(const_cast<uint8_t*>(source), static_cast<uint32_t>(width), static_cast<uint32_t>(lines), 1,
                     &map);
    for (uint64_t r = 0; r < rows; ++r, destination += destinationStride) {
      for (uint64_t c = 0; c < columns; ++c) {
        if (getMapData(&map, static_cast<uint32_t>(c), static_cast<uint32_t>(r)) != 0) destination[c] = 0;
      }
    }
    return 0;
  }

  uint64_t sourceStride = 0;
  if (__builtin_mul_overflow(width, k.sourceBytes, &sourceStride)) return -1;
  const uint64_t copyBytes = columns * k.sourceBytes;
  const uint32_t padBytes = k.storedBytes - k.sourceBytes;
  for (uint64_t r = 0; r < rows; ++r, source += sourceStride, destination += destinationStride) {
    switch (k.conversion) {
      case Conversion::kCopy:
        std::memcpy(destination, source, copyBytes);
        break;
      case Conversion::kInvert:
        for (uint64_t i = 0; i < copyBytes; ++i) destination[i] = static_cast<uint8_t>(~source[i]);
        break;
      case Conversion::kZeroFirst:
        for (uint64_t c = 0; c < columns; ++c) {
          uint8_t* pixel = destination + c * k.storedBytes;
          std::memset(pixel, 0, padBytes);
          std::memcpy(pixel + padBytes, source + c * k.sourceBytes, k.sourceBytes);
        }
        break;
      case Conversion::kBits:
        break;
    }
  }
  return 0;
}

int TerminateImageObj(std::unique_ptr<ImageObj> image) {
  if (!image) return -1;
  if (image->kind > kMaxImageKind) return -1;
  if (image->format != kImageFormatTIFF && image->format != kImageFormatJPEG && image->format != kImageFormatPNG) {
    return -1;
  }
  // open_logFile2 refuses a FIFO, device or link planted under the name,
  // which would stall or misdirect the encoder.
  int fd = -1;
  // A page image shows what was printed: print content, not for everyone.
  if (open_logFile2(image->fileURL.c_str(), &fd, O_RDWR, true, kPrintContentMode) != 0) return -1;
  // open_logFile2 sets the bits without reporting; asked again for the result.
  const bool permissionsSet = ::fchmod(fd, kPrintContentMode) == 0;
  const bool encoded = encode(fd, *image);
  return permissionsSet && encoded ? 0 : -1;
}

const std::string* getImageFileURL(const ImageObj* image) { return image == nullptr ? nullptr : &image->fileURL; }

}  // namespace vk208
