// In-memory images written to TIFF, JPEG or PNG files. An image is built
// from blocks of pixel rows in one of thirteen source layouts (ImageKind) and
// written to its file, and released, in one step. The print path's page
// images (page_image.h) and the raster capture (raster_capture.h) are both
// made with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vk208 {

// What one source pixel handed to OutputImageData looks like and what the
// image stores for it. 16-bit components are stored little-endian, and 16-bit
// source samples are taken in that same order (the order cupsRasterReadPixels
// delivers them in on a little-endian host).
enum ImageKind : uint32_t {
  kImageKindRGB8 = 0,            // source R,G,B; stored 0,R,G,B
  kImageKindXRGB8 = 1,           // source and stored X,R,G,B; X carries no colour
  kImageKindARGB8 = 2,           // A,R,G,B, alpha not premultiplied
  kImageKindRGBA8 = 3,           // R,G,B,A, alpha not premultiplied
  kImageKindGray8 = 4,           // v stored as v
  kImageKindInvertedGray8 = 5,   // v stored as 255 - v; starts all 0
  kImageKindRGB16 = 6,           // source R,G,B; stored 0,R,G,B
  kImageKindXRGB16 = 7,
  kImageKindARGB16 = 8,
  kImageKindRGBA16 = 9,
  kImageKindGray16 = 10,
  kImageKindInvertedGray16 = 11, // v stored as 65535 - v; starts all 0
  kImageKindBitmap = 12,         // 1-bit source rows; a set bit paints 0 into a white image
};
inline constexpr uint32_t kMaxImageKind = kImageKindBitmap;

enum ImageFormat : int32_t {
  kImageFormatTIFF = 0,
  kImageFormatJPEG = 1,
  kImageFormatPNG = 2,
};

// An image larger than this is refused as an allocation that fails: a page
// header can claim any size, and a diagnostic must not exhaust the machine.
inline constexpr uint64_t kMaxImageBytes = uint64_t{2} << 30;

// Bytes one stored pixel takes (4, 8, 2 or 1); 0 for a kind above 12.
uint32_t imageKindBytesPerPixel(uint32_t kind);

struct ImageObj {
  std::unique_ptr<uint8_t[]> pixels;  // rows top to bottom, width * bytes per pixel each
  uint64_t width = 0;
  uint64_t height = 0;
  std::string fileURL;  // destination file path
  uint32_t kind = 0;
  int32_t format = 0;
};

// Allocates width * height * bytes per pixel and sets every byte to the
// kind's initial value (0x00 for kinds 5 and 11, 0xFF otherwise). -1 with
// *out untouched for an empty path, a width or height of 0 or a null out; -1
// with *out null for a kind above 12 or a failed allocation.
int InitializeImageObj(std::string_view fileURL, uint64_t width, uint64_t height, uint32_t kind, int32_t format,
                       std::unique_ptr<ImageObj>* out);

// Copies lines source rows of width pixels into the image with their top-left
// pixel at (x, y). Source rows follow one another without gaps; kind 12 rows
// are (width + 7) / 8 bytes apart. A block reaching outside the image is
// clipped to it. -1 for a null image or source or a kind above 12.
int OutputImageData(ImageObj* image, uint64_t x, uint64_t y, uint64_t width, uint64_t lines,
                    const uint8_t* source);

// Encodes the image into its file (created without following a symbolic link
// and given permission bits 0640 on its descriptor: a page image is print
// content) and releases it, whatever the outcome. 0 when the file was written and its permission bits set; -1
// for a null image, a kind above 12, a format other than 0 to 2 (no file is
// written), a file that cannot be created, or a failed encoding.
int TerminateImageObj(std::unique_ptr<ImageObj> image);

// The image's file path, or null for a null image.
const std::string* getImageFileURL(const ImageObj* image);

}  // namespace vk208
