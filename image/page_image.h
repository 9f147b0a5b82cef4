// The print path's page images: while the directory <scratch>/TIFF exists at
// job start, the filter keeps two images per page, the gray input lines with
// every value inverted and the dots that were sent, and writes them as PNG
// files at the end of the page (the images themselves: image_encoder.h).
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <memory>
#include <string>

#include "image/image_encoder.h"

namespace vk208 {

// A corner of a block of page lines.
struct ImagePoint {
  int32_t line = 0;
  int32_t column = 0;
};
using BlockPoint = ImagePoint;

// The job's page-image bookkeeping.
struct PageImageInfo {
  uint32_t jobNumber = 0;   // the job id read as a number, modulo 2^32
  uint32_t pageNumber = 0;  // 1 for the first page
  uint64_t pageWidth = 0;   // cupsWidth of the current page
  uint64_t pageHeight = 0;  // cupsHeight of the current page
  ImagePoint blockStart;    // first line and column of the block last written
  ImagePoint blockEnd;      // line and column just past it
};

// Created zero-filled by startJob, whether page images are on or not.
extern std::unique_ptr<PageImageInfo> gZPData;
// Settled once per job at job start from pageImageDirectoryExists().
extern bool gTIFF_OUTPUT;
// The current page's images; null between pages and when creation failed.
extern std::unique_ptr<ImageObj> gTiffObj_inData;
extern std::unique_ptr<ImageObj> gTiffObj_outData;

// "<scratch>/TIFF".
std::string pageImageDirectory();
// Whether any file-system object exists at pageImageDirectory().
bool pageImageDirectoryExists();

// Page start. Does nothing unless gTIFF_OUTPUT is set and gZPData exists, so
// no image memory is taken while page images are off. Otherwise records the
// page number and the header's cupsWidth and cupsHeight in gZPData and creates
// <dir>/inputData_J<job>_P<page>.png (kind 5) and
// <dir>/outputData_J<job>_<pid>_P<page>.png (kind 12); an image that cannot be
// created is left out. Images a previous page left behind unwritten (its end
// failed) are dropped first.
void startPageImages(uint32_t pageNumber, const cups_page_header2_t& header);

// Writes one block into the current page's images: inputLines (8-bit, one
// byte per pixel) into the input image, outputLines (packed 1-bit rows) into
// the output image; either may be null. The block is x = blockStart.column,
// y = blockStart.line, blockEnd.column - blockStart.column pixels wide and
// blockEnd.line - blockStart.line lines high. The corners are recorded in
// gZPData here, so the caller need not store them. Returns 0.
int dataWriteTIFF(ImagePoint blockStart, ImagePoint blockEnd, const uint8_t* inputLines,
                  const uint8_t* outputLines);

// Page end: writes the input image, then the output image, and clears both.
void endPageImages();

}  // namespace vk208
