/*
 * Decodes an image file into 16-bit samples by looking at its leading bytes rather than its name.
 * PNG and JPEG share one path: the decoder fills a raw byte buffer owned by readImageFile, and
 * samplesFromRaw then widens it. TIFF is reopened by path and written straight into the samples.
 * Library errors arrive as a longjmp for PNG and JPEG and as return values for TIFF, and all end
 * as -1.
 */
#include "image/image_reader.h"

#include "image/jpeg_errors.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace vk208 {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Lets readTiff leave by an early return or by a bad_alloc from its vectors with the handle still
// closed.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// libpng requires that its error hook does not return, so control goes back to the setjmp in
// readPng.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Reads the header into out, then the rows into rowBytes-sized slices of
// raw. No object with a destructor lives in this frame across setjmp.
bool readPng(FILE* file, DecodedImage* out, std::vector<uint8_t>* raw) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Must be armed before the calls below, since each of them may end in pngError. The raw buffer
  // belongs to the caller, so the jump leaves it intact.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Matches the writer: with libpng's default limits, a page of more than a million rows could be
  // written but not read back.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_init_io(png, file);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bitsPerSample = png_get_bit_depth(png, info);
  out->channels = png_get_channels(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  bool fits = true;
  // The exception is caught here so that the libpng structures are still destroyed. A flag carries
  // the failure to the common exit.
  try {
    raw->resize(rowBytes * out->height);
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  if (fits) {
    for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, raw->data() + y * rowBytes, nullptr);
    // Reads on to the end of the file, so damage after the last row also fails the decode.
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return fits;
}

bool readJpeg(FILE* file, DecodedImage* out, std::vector<uint8_t>* raw) {
  // Zeroed so that jpeg_destroy_decompress has nothing to free if an error jumps back before
  // creation has finished.
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.output_message = jpegSilence;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output fields are valid only once jpeg_start_decompress has run.
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->channels = static_cast<uint32_t>(cinfo.output_components);
  out->bitsPerSample = 8;
  // One byte per sample: 100 RGB pixels take 300 bytes.
  const std::size_t rowBytes = std::size_t{out->width} * out->channels;
  bool fits = true;
  try {
    raw->resize(rowBytes * out->height);
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  // libjpeg advances output_scanline itself, so it serves as both loop counter and row index.
  while (fits && cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = raw->data() + std::size_t{cinfo.output_scanline} * rowBytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Finishing before every row has been read is an error in libjpeg, so after a failed allocation
  // the object is only destroyed.
  if (fits) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return fits;
}

int tiffSilence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Needs no setjmp, because libtiff reports failure through return values. A bad_alloc from the
// vectors passes through to readImageFile, which turns it into -1.
bool readTiff(const std::string& path, DecodedImage* out) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiffSilence, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiffSilence, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif{TIFFOpenExt(path.c_str(), "r", options)};
  TIFFOpenOptionsFree(options);
  if (!tif) return false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 0;
  uint16_t channels = 0;
  uint16_t planar = PLANARCONFIG_CONTIG;
  if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1 ||
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits) != 1 ||
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &channels) != 1) {
    return false;
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  // The loop below takes whole bytes and interleaved channels, so other depths and separate colour
  // planes are refused.
  if ((bits != 8 && bits != 16) || planar != PLANARCONFIG_CONTIG) return false;
  out->width = width;
  out->height = height;
  out->bitsPerSample = bits;
  out->channels = channels;
  const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif.get()));
  std::vector<uint8_t> row(rowBytes);
  const std::size_t rowSamples = std::size_t{width} * channels;
  out->samples.resize(rowSamples * height);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif.get(), row.data(), y, 0) != 1) return false;
    for (std::size_t i = 0; i < rowSamples; ++i) {
      // Samples are widened, not scaled: an 8-bit 255 stays 255, while a 16-bit white is 65535.
      uint16_t v = row[i];
      if (bits == 16) std::memcpy(&v, row.data() + 2 * i, 2);  // libtiff hands out host order
      out->samples[y * rowSamples + i] = v;
    }
  }
  return true;
}

// PNG samples of 16 bits are big-endian; JPEG has 8-bit samples only.
void samplesFromRaw(const std::vector<uint8_t>& raw, DecodedImage* out) {
  const std::size_t count = std::size_t{out->width} * out->height * out->channels;
  out->samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The bytes 0x12, 0x34 become 0x1234.
    out->samples[i] = out->bitsPerSample == 16 ? static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
  }
}

}  // namespace

// On failure out may already hold dimensions without samples, so only the return value tells
// whether it can be used.
int readImageFile(const std::string& path, DecodedImage* out) {
  if (out == nullptr) return -1;
  *out = DecodedImage{};
  File file{std::fopen(path.c_str(), "rb")};
  if (!file) return -1;
  std::array<uint8_t, 4> magic{};
  // A file shorter than four bytes, including an empty one, is refused here.
  if (std::fread(magic.data(), 1, magic.size(), file.get()) != magic.size()) return -1;
  // The decoders expect the signature, so the bytes just read are given back.
  std::rewind(file.get());
  try {
    std::vector<uint8_t> raw;
    if (magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G') {
      if (!readPng(file.get(), out, &raw)) return -1;
    } else if (magic[0] == 0xFF && magic[1] == 0xD8) {  // JPEG start-of-image marker
      if (!readJpeg(file.get(), out, &raw)) return -1;
    } else if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) {
      // libtiff opens the path itself, so this stream is no longer needed.
      file.reset();
      return readTiff(path, out) ? 0 : -1;
    } else {
      return -1;
    }
    // PNG also allows 1, 2 and 4 bits per sample. These are refused because samplesFromRaw takes
    // one or two whole bytes for each.
    if (out->bitsPerSample != 8 && out->bitsPerSample != 16) return -1;
    samplesFromRaw(raw, out);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

}  // namespace vk208
