/*
 * Keeps two diagnostic PNG images of the current page, one of the gray input and one of the 1-bit
 * output. startPageImages creates them, dataWriteTIFF paints blocks into them and endPageImages
 * writes the files. Only the start checks gTIFF_OUTPUT; later calls rely on the image pointers
 * being null when nothing was started.
 */
#include "image/page_image.h"

#include <unistd.h>

#include <new>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "debug/debug_mode.h"

namespace vk208 {

std::unique_ptr<PageImageInfo> gZPData;
bool gTIFF_OUTPUT = false;
std::unique_ptr<ImageObj> gTiffObj_inData;
std::unique_ptr<ImageObj> gTiffObj_outData;

namespace {

// Reads gZPData without a check, so callers test it first. Job 12, page 3 and process 4711 give
// outputData_J12_4711_P3.png.
std::string pageImageName(std::string_view base, uint32_t pageNumber, bool withPid) {
  const std::string pid = withPid ? joined({"_", std::to_string(::getpid())}) : std::string();
  return joined({pageImageDirectory(), "/", base, "_J", std::to_string(gZPData->jobNumber), pid, "_P",
                 std::to_string(pageNumber), ".png"});
}

}  // namespace

std::string pageImageDirectory() { return std::string(scratchDir()) + "/TIFF"; }

bool pageImageDirectoryExists() { return trustedSwitch(pageImageDirectory()); }

void startPageImages(uint32_t pageNumber, const cups_page_header2_t& header) {
  if (!gTIFF_OUTPUT || !gZPData) return;
  // Images left from a page that was never ended are dropped without being written.
  gTiffObj_inData.reset();
  gTiffObj_outData.reset();
  gZPData->pageNumber = pageNumber;
  gZPData->pageWidth = header.cupsWidth;
  gZPData->pageHeight = header.cupsHeight;
  try {
    // The result is ignored: a failure leaves the pointer null, and later calls on a null image do
    // nothing.
    InitializeImageObj(pageImageName("inputData", pageNumber, false), gZPData->pageWidth, gZPData->pageHeight,
                       kImageKindInvertedGray8, kImageFormatPNG, &gTiffObj_inData);
    InitializeImageObj(pageImageName("outputData", pageNumber, true), gZPData->pageWidth, gZPData->pageHeight,
                       kImageKindBitmap, kImageFormatPNG, &gTiffObj_outData);
  } catch (const std::bad_alloc&) {
    // A name that cannot be built leaves its image out.
  }
}

int dataWriteTIFF(ImagePoint blockStart, ImagePoint blockEnd, const uint8_t* inputLines,
                  const uint8_t* outputLines) {
  if (gZPData) {
    gZPData->blockStart = blockStart;
    gZPData->blockEnd = blockEnd;
  }
  // The end point is exclusive: columns 0 to 100 are 100 pixels, which take 100 bytes per input
  // row and 13 per output row.
  const int64_t width = int64_t{blockEnd.column} - blockStart.column;
  const int64_t lines = int64_t{blockEnd.line} - blockStart.line;
  // Negative starts must be stopped before the casts below, which would turn them into huge
  // offsets.
  if (blockStart.column < 0 || blockStart.line < 0 || width <= 0 || lines <= 0) return 0;
  const auto x = static_cast<uint64_t>(blockStart.column);
  const auto y = static_cast<uint64_t>(blockStart.line);
  if (inputLines != nullptr) {
    OutputImageData(gTiffObj_inData.get(), x, y, static_cast<uint64_t>(width), static_cast<uint64_t>(lines),
                    inputLines);
  }
  if (outputLines != nullptr) {
    OutputImageData(gTiffObj_outData.get(), x, y, static_cast<uint64_t>(width), static_cast<uint64_t>(lines),
                    outputLines);
  }
  return 0;
}

// Each image is released even if its file cannot be written, and such a failure is not reported.
void endPageImages() {
  TerminateImageObj(std::move(gTiffObj_inData));
  TerminateImageObj(std::move(gTiffObj_outData));
  gTiffObj_inData.reset();
  gTiffObj_outData.reset();
}

}  // namespace vk208
