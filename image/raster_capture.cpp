#include "image/raster_capture.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "debug/debug_files.h"
#include "debug/debug_mode.h"
#include "base/alloc.h"
#include "base/cups_handles.h"
#include "base/cancel.h"
#include "image/image_encoder.h"

namespace vk208 {

namespace {

bool diagnosticsOn() { return getDebugMode() > 1; }

void rewind(int fd) { (void)::lseek(fd, 0, SEEK_SET); }

enum class CopyOutcome {
  kComplete,
  kInputRewound,  // the copy failed; the input reads again from where it began
  kPartial,       // the copy failed and the input cannot be read again
};

struct InputCopy {
  CopyOutcome outcome = CopyOutcome::kComplete;
  CopyResult copy;
};

InputCopy copyInput(int inputFd, int captureFd) {
  const off_t start = ::lseek(inputFd, 0, SEEK_CUR);
  InputCopy result;
  result.copy = copyReporting(inputFd, captureFd);
  if (result.copy.end == CopyResult::End::kComplete) return result;
  if (start >= 0 && ::lseek(inputFd, start, SEEK_SET) == start) {
    result.outcome = CopyOutcome::kInputRewound;
  } else {
    result.outcome = CopyOutcome::kPartial;
  }
  return result;
}

bool cancelled(const InputCopy& copy) { return copy.copy.end == CopyResult::End::kCancelled; }

// Kind 6/0 for RGB, 9/3 for RGBA, 11/5 for black-only (shown inverted, so no
// ink is white), by 16 bits per colour or not; none for other colour spaces.
std::optional<uint32_t> imageKindFor(const cups_page_header2_t& header) {
  const bool deep = header.cupsBitsPerColor == 16;
  switch (header.cupsColorSpace) {
    case CUPS_CSPACE_RGB:
      return deep ? kImageKindRGB16 : kImageKindRGB8;
    case CUPS_CSPACE_RGBA:
      return deep ? kImageKindRGBA16 : kImageKindRGBA8;
    case CUPS_CSPACE_K:
      return deep ? kImageKindInvertedGray16 : kImageKindInvertedGray8;
    default:
      return std::nullopt;
  }
}

// Bytes one source pixel of the kind takes in a raster line.
uint32_t sourceBytesPerPixel(uint32_t kind) {
  switch (kind) {
    case kImageKindRGB8:
      return 3;
    case kImageKindRGB16:
      return 6;
    default:
      return imageKindBytesPerPixel(kind);
  }
}

std::optional<std::string_view> extensionFor(int format) {
  switch (format) {
    case kImageFormatTIFF:
      return "tif";
    case kImageFormatJPEG:
      return "jpg";
    case kImageFormatPNG:
      return "png";
    default:
      return std::nullopt;
  }
}

std::string pageImagePath(const std::string& dir, uint64_t page, std::string_view extension) {
  return joined({dir, "/", jobStampedName("rasterData"), "_p", std::to_string(page), ".", extension});
}

// Reads and drops the rest of a page that gets no image, so the next header
// is read from where it begins.
void skipPage(cups_raster_t* raster, const cups_page_header2_t& header, uint8_t* line) {
  for (uint32_t y = 0; y < header.cupsHeight; ++y) {
    if (cupsRasterReadPixels(raster, line, header.cupsBytesPerLine) == 0) return;
  }
}

enum class PageResult { kRendered, kStop };

PageResult renderPage(cups_raster_t* raster, const cups_page_header2_t& header, const std::string& dir,
                      uint64_t page, int format) {
  if (header.cupsColorOrder != CUPS_ORDER_CHUNKED) return PageResult::kStop;
  const std::optional<uint32_t> kind = imageKindFor(header);
  if (!kind) return PageResult::kStop;
  const std::optional<std::string_view> extension = extensionFor(format);
  if (!extension) return PageResult::kStop;

  // Depths other than 8 and 16 bits per colour pack several pixels per byte,
  // which none of the kinds reads: such a page gets no image, later pages do.
  if (header.cupsBitsPerColor != 8 && header.cupsBitsPerColor != 16) {
    std::unique_ptr<uint8_t[]> line =
        header.cupsBytesPerLine <= kMaxImageBytes ? tryMakeBuffer(header.cupsBytesPerLine) : nullptr;
    if (!line) return PageResult::kStop;
    skipPage(raster, header, line.get());
    return PageResult::kRendered;
  }

  std::unique_ptr<ImageObj> image;
  if (InitializeImageObj(pageImagePath(dir, page, *extension), header.cupsWidth, header.cupsHeight, *kind, format,
                         &image) != 0) {
    return PageResult::kStop;
  }
  // The line buffer also covers what the image reads for cupsWidth pixels, so
  // a header whose lines are shorter than that cannot make it read past the
  // buffer; the missing bytes read as 0.
  const uint64_t pixelBytes = uint64_t{header.cupsWidth} * sourceBytesPerPixel(*kind);
  const uint64_t lineBytes = std::max<uint64_t>(header.cupsBytesPerLine, pixelBytes);
  std::unique_ptr<uint8_t[]> line = lineBytes <= kMaxImageBytes ? tryMakeBuffer(lineBytes) : nullptr;
  if (!line) {
    TerminateImageObj(std::move(image));
    return PageResult::kStop;
  }
  // A cancelled job does not wait for its page images.
  for (uint32_t y = 0; y < header.cupsHeight && !cancelRequested(); ++y) {
    if (cupsRasterReadPixels(raster, line.get(), header.cupsBytesPerLine) == 0) break;
    OutputImageData(image.get(), 0, y, header.cupsWidth, 1, line.get());
  }
  TerminateImageObj(std::move(image));
  return cancelRequested() ? PageResult::kStop : PageResult::kRendered;
}

}  // namespace

int createImageDatafromCUPSRaster(int inputFd, int format, std::string* capturePath, RasterTail* tail) {
  if (!diagnosticsOn()) return -1;
  if (capturePath != nullptr) capturePath->clear();
  std::string dir;
  if (copyDebugPath(&dir) != 0) return -1;
  // The stamp even without recorded arguments: the copy is always the job's.
  const std::string name = joined({dir, "/rasDat", jobStamp()});
  int captureFd = -1;
  // open_logFile refuses anything planted under the name but a fresh
  // regular file (a FIFO would block the copy forever). The job prints from
  // it: print content, which nobody but the filter's user may change.
  if (open_logFile(name.c_str(), &captureFd, true, kPrintContentMode) != 0) return -1;

  InputCopy copied = copyInput(inputFd, captureFd);
  switch (copied.outcome) {
    case CopyOutcome::kComplete:
      break;
    case CopyOutcome::kInputRewound:
      // A truncated copy (a full disk) must not be printed from while the
      // input itself can still be read: the filter goes on with its input.
      close_logFile(captureFd);
      return -1;
    case CopyOutcome::kPartial:
      // A pipe: the bytes already read exist only in the copy and in the
      // chunk the copy could not write. The job prints the copy, then that
      // chunk, then the rest of the pipe; its pages are still rendered from
      // what the copy holds.
      if (tail != nullptr) {
        tail->pending = std::move(copied.copy.pending);
        tail->pendingBytes = copied.copy.pendingBytes;
        tail->pendingNext = 0;
        tail->fd = inputFd;
      }
      break;
  }

  rewind(captureFd);
  if (cancelled(copied)) return captureFd;
  RasterHandle raster{cupsRasterOpen(captureFd, CUPS_RASTER_READ)};
  if (!raster) {
    rewind(captureFd);
    return captureFd;
  }
  uint64_t page = 0;
  cups_page_header2_t header{};
  while (cupsRasterReadHeader2(raster.get(), &header) != 0) {
    ++page;
    if (renderPage(raster.get(), header, dir, page, format) == PageResult::kStop) {
      raster.reset();
      rewind(captureFd);
      return captureFd;
    }
  }
  raster.reset();
  rewind(captureFd);
  if (capturePath != nullptr) *capturePath = name;
  return captureFd;
}

int outputCUPSRaster(int inputFd, std::string* capturePath) {
  if (!diagnosticsOn()) return -1;
  if (capturePath != nullptr) capturePath->clear();
  std::string dir;
  if (copyDebugPath(&dir) != 0) return -1;
  std::string pattern = dir + "/rasDatXXXXXX";
  // mkostemp creates the file exclusively, so no link can stand in for it.
  const int captureFd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (captureFd < 0) return -1;
  switch (copyInput(inputFd, captureFd).outcome) {
    case CopyOutcome::kComplete:
      break;
    case CopyOutcome::kInputRewound:
      close_logFile(captureFd);
      return -1;
    case CopyOutcome::kPartial:
      rewind(captureFd);
      return captureFd;
  }
  rewind(captureFd);
  if (capturePath != nullptr) *capturePath = pattern;
  return captureFd;
}

}  // namespace vk208
