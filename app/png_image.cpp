#include "app/png_image.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

namespace vk208::app {
namespace {

// How often a long read asks whether to stop: a row of the widest image
// takes well under a millisecond.
constexpr png_uint_32 kRowsBetweenStops = 16;
constexpr std::size_t kSignatureBytes = 8;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything a read changes once setjmp has been called lives here, reached
// through a reference, so nothing is left indeterminate by a longjmp; and
// nothing in it needs libpng after an error but png_destroy_read_struct.
struct Decoder {
  std::FILE* file = nullptr;
  bool stopped = false;
  const ImageLimits* limits = nullptr;
  const std::function<bool()>* stop = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngRead result;
  std::vector<unsigned char> row;  // a gray and alpha row, laid over white
  std::array<char, 160> message{};  // no allocation in the error handler

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  if (!d->message[0]) std::snprintf(d->message.data(), d->message.size(), "%s", message ? message : "unreadable PNG");
  png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// A gray and alpha pair over white paper.
unsigned char overWhite(unsigned gray, unsigned alpha) {
  return static_cast<unsigned char>((gray * alpha + 255 * (255 - alpha) + 127) / 255);
}

bool stopAsked(const Decoder& d) { return *d.stop && (*d.stop)(); }

// libpng reads a few KB at a time, also where it inflates data no row
// needs (what follows the last row, up to IEND, may inflate to gigabytes):
// a stop is seen there too.
void readData(png_structp png, png_bytep data, std::size_t length) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  if (stopAsked(*d)) {
    d->stopped = true;
    png_error(png, "stopped");
  }
  if (std::fread(data, 1, length, d->file) != length) png_error(png, "the file ends early");
}

// The steps libpng may end with an error: each comes back here once, as
// kDamaged, and the caller only destroys the read.
PngOutcome decode(Decoder& d) {
  if (setjmp(png_jmpbuf(d.png))) return d.stopped ? PngOutcome::kStopped : PngOutcome::kDamaged;
  png_set_read_fn(d.png, &d, readData);
  png_set_sig_bytes(d.png, kSignatureBytes);
  // The image's size is ours to judge (from ImageLimits), not libpng's
  // default of a million pixels a side.
  png_set_user_limits(d.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Profiles some editors write are not quite sRGB: a warning, not a refusal.
  png_set_option(d.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_read_info(d.png, d.info);

  GrayImage& image = d.result.image;
  const png_uint_32 width = png_get_image_width(d.png, d.info);
  const png_uint_32 height = png_get_image_height(d.png, d.info);
  image.width = width;
  image.height = height;
  const ImageLimits& limits = *d.limits;
  if (width == 0 || height == 0 || width > limits.max_width || height > limits.max_height ||
      std::size_t{width} * height > limits.max_bytes) {
    return PngOutcome::kTooLarge;
  }
  const png_uint_32 xppi = png_get_x_pixels_per_inch(d.png, d.info);
  const png_uint_32 yppi = png_get_y_pixels_per_inch(d.png, d.info);
  if (xppi != yppi) {
    std::snprintf(d.message.data(), d.message.size(), "%u by %u pixels per inch", xppi, yppi);
    return PngOutcome::kNotSquare;
  }
  image.ppi = xppi <= 65535 ? static_cast<int>(xppi) : 0;

  const int color = png_get_color_type(d.png, d.info);
  const int depth = png_get_bit_depth(d.png, d.info);
  if (png_get_valid(d.png, d.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d.png);
  if (depth == 16) png_set_scale_16(d.png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
  if (color & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(d.png, PNG_ERROR_ACTION_NONE, -1, -1);
  const int passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  const std::size_t channels = png_get_channels(d.png, d.info);  // gray, or gray and alpha
  if ((channels != 1 && channels != 2) || png_get_rowbytes(d.png, d.info) != width * channels) {
    std::snprintf(d.message.data(), d.message.size(), "%s", "unexpected pixel layout");
    return PngOutcome::kDamaged;
  }
  // An interlaced image's rows fill in over its passes, each read into the
  // row it belongs to: its alpha stays until the last pass. Otherwise each
  // row is laid over white as it comes.
  const std::size_t kept = passes > 1 ? channels : 1;
  const std::size_t pixels = std::size_t{width} * height;
  if (pixels * kept > limits.max_bytes) return PngOutcome::kTooLarge;
  image.pixels.resize(pixels * kept);
  d.row.resize(channels == 2 && kept == 1 ? std::size_t{width} * 2 : 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (y % kRowsBetweenStops == 0 && stopAsked(d)) return PngOutcome::kStopped;
      unsigned char* out = image.pixels.data() + std::size_t{y} * width * kept;
      if (d.row.empty()) {
        png_read_row(d.png, out, nullptr);
        continue;
      }
      png_read_row(d.png, d.row.data(), nullptr);
      for (png_uint_32 x = 0; x < width; ++x) out[x] = overWhite(d.row[2 * x], d.row[2 * x + 1]);
    }
  }
  if (kept == 2) {
    for (std::size_t i = 0; i < pixels; ++i) image.pixels[i] = overWhite(image.pixels[2 * i], image.pixels[2 * i + 1]);
    image.pixels.resize(pixels);  // no copy to a smaller buffer: it would only add to the peak
  }
  // A file cut after its last row, or damaged after it, is not taken as whole.
  png_read_end(d.png, nullptr);
  return PngOutcome::kRead;
}

}  // namespace

PngRead readPngGray(const char* filename, const ImageLimits& limits, const std::function<bool()>& stop) {
  PngRead failed;
  std::unique_ptr<std::FILE, FileClose> file{std::fopen(filename, "rb")};
  if (!file) {
    failed.detail = "the document cannot be opened";
    return failed;
  }
  std::array<unsigned char, kSignatureBytes> signature{};
  if (std::fread(signature.data(), 1, signature.size(), file.get()) != signature.size() ||
      png_sig_cmp(signature.data(), 0, signature.size()) != 0) {
    failed.outcome = PngOutcome::kNotPng;
    return failed;
  }
  Decoder d;
  d.file = file.get();
  d.limits = &limits;
  d.stop = &stop;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, ignoreWarning);
  if (d.png) d.info = png_create_info_struct(d.png);
  if (!d.png || !d.info) {
    failed.detail = "out of memory";
    return failed;
  }
  try {
    d.result.outcome = decode(d);
  } catch (const std::bad_alloc&) {
    d.result.outcome = PngOutcome::kUnreadable;
    d.result.detail = "out of memory";
  }
  if (d.result.outcome == PngOutcome::kDamaged || d.result.outcome == PngOutcome::kNotSquare) {
    d.result.detail = d.message.data();
  }
  if (d.result.outcome != PngOutcome::kRead) d.result.image.pixels = {};
  return std::move(d.result);
}

std::string pngProblem(const PngRead& read, const ImageLimits& limits) {
  switch (read.outcome) {
    case PngOutcome::kRead: return {};
    case PngOutcome::kNotPng: return "it is not a PNG image";
    case PngOutcome::kDamaged: return "it is damaged or incomplete (" + read.detail + ")";
    case PngOutcome::kTooLarge: {
      const std::string size = std::to_string(read.image.width) + "x" + std::to_string(read.image.height);
      if (read.image.width > limits.max_width || read.image.height > limits.max_height || read.image.width == 0 ||
          read.image.height == 0) {
        return "it is " + size + " pixels; this printer takes from 1x1 to " +
               std::to_string(limits.max_width) + "x" + std::to_string(limits.max_height);
      }
      return "it is " + size + " pixels; this printer takes at most " +
             std::to_string(limits.max_bytes / 1000000) + " million pixels";
    }
    case PngOutcome::kNotSquare: return "its pixels are not square (" + read.detail + ")";
    case PngOutcome::kStopped: return "the job was canceled while its image was read";
    case PngOutcome::kUnreadable: return read.detail;
  }
  return "the PNG image cannot be read";
}

}  // namespace vk208::app
