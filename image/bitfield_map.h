// Random access to pixel values packed into rows at 1 to 32 bits per pixel.
// A map is a cursor record laid over a buffer that belongs to the caller: the
// map never allocates, owns or frees that buffer. The page image writer reads
// halftoned rows through a 1-bit map.
//
// Layout: pixel x of a row occupies the w bits that begin at bit position x*w,
// counted from the most significant bit of the row's first byte, the most
// significant bit of the value first. So in a 1-bit map pixel 0 is bit 0x80 of
// byte 0 and pixel 8 bit 0x80 of byte 1; 16- and 32-bit pixels are big-endian
// numbers. Every row is read as one continuous bit string, which for the
// widths 1, 2, 4, 8, 9, 10, 12, 16, 17 to 26, 28 and 32 is the same as
// reading the 1-, 2- or 4-byte group that holds the value; other widths let a
// value straddle such a group and are read and written the same way. Access
// touches only the bytes that hold bits of the pixel.
//
// Row offsets (y*bytesPerRow) and bit positions (x*w) are unsigned 32-bit, so
// a map covers less than 4 GiB and a row fewer than 2^32 bits. The access
// functions do not check coordinates: a pixel inside the map is the caller's
// duty.
#pragma once

#include <cstdint>
#include <memory>

namespace vk208 {

inline constexpr uint8_t kMaxBitsPerPixel = 32;

struct MapStructure {
  uint8_t* data = nullptr;   // first byte of row 0; not owned
  uint32_t width = 0;        // pixels per row
  uint32_t height = 0;       // rows
  uint32_t bytesPerRow = 0;  // start of one row to the start of the next
  uint8_t bitsPerPixel = 0;  // 0 to 32
  uint32_t bitMask = 0;      // the low bitsPerPixel bits set
};

// The low bits bits set: 0 for 0, 0xFFFFFFFF for 32.
constexpr uint32_t lowBitMask(uint8_t bits) {
  return bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1u;
}
static_assert(lowBitMask(0) == 0 && lowBitMask(1) == 1 && lowBitMask(16) == 0xFFFF &&
              lowBitMask(32) == 0xFFFFFFFFu);

// Packed rows: bytesPerRow = (width*bitsPerPixel + 7) / 8. -1 with the record
// untouched for a null data or map, a width or height of 0, or more than 32
// bits per pixel; a pixel width of 0 is accepted (every read gives 0, every
// write changes nothing).
int initMapStructure(uint8_t* data, uint32_t width, uint32_t height, uint8_t bitsPerPixel, MapStructure* map);

// As initMapStructure, with bytesPerRow rounded up to a multiple of unit bytes
// so that rows start on unit boundaries; -1 also for a unit of 0.
int initMapStructure_ByteBound(uint8_t* data, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                               MapStructure* map, uint8_t unit);

// The low 8 bits of pixel (x, y); 0 for a map wider than 32 bits per pixel.
uint8_t getMapData(const MapStructure* map, uint32_t x, uint32_t y);

// Stores value & bitMask into pixel (x, y); every other bit keeps its content.
// Nothing is stored for a map wider than 32 bits per pixel. Returns 0.
int setMapData(MapStructure* map, uint32_t x, uint32_t y, uint32_t value);

// Sets (fill 1) or clears (any other fill) the bits of row y after its last
// pixel, up to the end of its bytesPerRow bytes. Returns 0.
int remainBitSet(MapStructure* map, uint32_t y, uint8_t fill);

// The n-dimensional variant. An element is a run of valuesPerElement
// consecutive values; dimension 0 varies fastest.
//
// Without row alignment the array is one bit string: the element at
// coordinates c starts at bit sum_i(c[i] * prod_{j<i} dimensions[j]) *
// bitsPerValue * valuesPerElement.
//
// With row alignment a row is bytesPerRow = (bitsPerValue*dimensions[0] + 7)/8
// bytes rounded up to unit, so dimensions[0] counts the values of one row, not
// its elements: a row holds dimensions[0] / valuesPerElement elements, and
// coordinates[0] must stay below that. Rows follow one another at bytesPerRow,
// numbered by the coordinates 1 to n-1 with dimension 1 fastest:
// row = sum_{i>=1}(c[i] * prod_{1<=j<i} dimensions[j]). Inside its row the
// element starts at bit c[0] * bitsPerValue * valuesPerElement.
struct MapStructure2 {
  uint8_t* data = nullptr;        // not owned
  uint32_t dimensionCount = 0;    // n, at least 1
  uint32_t valuesPerElement = 0;  // at least 1
  uint8_t rowAligned = 0;
  std::unique_ptr<uint32_t[]> dimensions;  // copy of the caller's sizes
  uint32_t bytesPerRow = 0;       // only when rowAligned
  uint8_t bitsPerValue = 0;       // 0 to 32
  uint32_t bitMask = 0;
};

// Allocates the record into *outMap before it allocates the dimension array;
// when that second allocation fails the result is -1 with the partly built
// record left in *outMap for terminateMapStructure2. -1 without allocating
// for a null data, dimensions or outMap, a dimensionCount or valuesPerElement
// of 0, more than 32 bits per value, or row alignment with a unit of 0.
int initMapStructure2(uint8_t* data, uint32_t dimensionCount, uint32_t valuesPerElement, uint8_t rowAligned,
                      uint8_t unit, const uint32_t* dimensions, uint8_t bitsPerValue,
                      std::unique_ptr<MapStructure2>* outMap);

// Reads the element at coordinates (dimensionCount of them) into values
// (valuesPerElement of them), each masked with the full bitMask. Returns 0.
int getMapData2(const MapStructure2* map, const uint32_t* coordinates, uint32_t* values);

// Place holders of the n-dimensional writer side: change nothing, return 0.
int setMapData2();
int remainBitSet2();

// -1 for a null map; otherwise releases it and returns 0.
int terminateMapStructure2(std::unique_ptr<MapStructure2> map);

}  // namespace vk208
