/*
 * Reads and writes values of 0 to 32 bits at arbitrary bit positions of a caller's buffer, most
 * significant bit first. A set-up call checks its arguments and fills a record with the row pitch
 * and value mask; the access calls turn coordinates into a row address plus a bit offset and pass
 * both to shared bit-string helpers. Set-up must therefore succeed before any access. The
 * two-dimensional record is filled in place, while the n-dimensional one is heap-allocated and
 * released through the terminate call.
 */
#include "image/bitfield_map.h"

#include <new>

namespace vk208 {

namespace {

// Reads the bits [bitPos, bitPos + bits) of a bit string, most significant
// bit first. Touches only the 1 to 5 bytes that hold them.
uint32_t readBits(const uint8_t* base, uint32_t bitPos, uint8_t bits) {
  // Without this return, a zero width at an offset inside a byte would still load that byte.
  if (bits == 0) return 0;
  const uint8_t* p = base + bitPos / 8;
  const uint32_t offset = bitPos % 8;
  // A 10-bit value at bit 10 has offset 2 in byte 1, spans (2+10+7)/8 = 2 bytes and is shifted
  // down by 16-2-10 = 4. A 32-bit value at offset 7 spans 5 bytes, which is why the group is 64
  // bits wide.
  const uint32_t byteCount = (offset + bits + 7) / 8;
  uint64_t group = 0;
  for (uint32_t i = 0; i < byteCount; ++i) group = (group << 8) | p[i];
  const uint32_t shift = 8 * byteCount - offset - bits;
  return static_cast<uint32_t>(group >> shift) & lowBitMask(bits);
}

// Read-modify-write of whole bytes: pixels sharing a byte must not be written from two threads at
// once.
void writeBits(uint8_t* base, uint32_t bitPos, uint8_t bits, uint32_t value) {
  if (bits == 0) return;
  uint8_t* p = base + bitPos / 8;
  const uint32_t offset = bitPos % 8;
  const uint32_t byteCount = (offset + bits + 7) / 8;
  uint64_t group = 0;
  for (uint32_t i = 0; i < byteCount; ++i) group = (group << 8) | p[i];
  const uint32_t shift = 8 * byteCount - offset - bits;
  const uint64_t mask = uint64_t{lowBitMask(bits)} << shift;
  // Masking after the shift keeps excess high bits of value out of the neighbouring pixel.
  group = (group & ~mask) | ((uint64_t{value} << shift) & mask);
  // The group's low byte belongs to the last address, so the bytes are stored back to front.
  for (uint32_t i = byteCount; i-- > 0;) {
    p[i] = static_cast<uint8_t>(group);
    group >>= 8;
  }
}

// The product is formed in 64 bits so that it cannot wrap before the division. Three 10-bit pixels
// give (30+7)/8 = 4 bytes.
uint32_t packedRowBytes(uint32_t width, uint8_t bits) {
  return static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8);
}

// Works for units that are not powers of two: 13 bytes with unit 6 become 18. The unit must not be
// 0.
uint32_t roundUpToUnit(uint32_t bytes, uint8_t unit) {
  return static_cast<uint32_t>((uint64_t{bytes} + unit - 1) / unit * unit);
}

bool validSetUp(const uint8_t* data, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                const MapStructure* map) {
  return data != nullptr && width != 0 && height != 0 && bitsPerPixel <= kMaxBitsPerPixel && map != nullptr;
}

}  // namespace

int initMapStructure(uint8_t* data, uint32_t width, uint32_t height, uint8_t bitsPerPixel, MapStructure* map) {
  if (!validSetUp(data, width, height, bitsPerPixel, map)) return -1;
  map->data = data;
  map->width = width;
  map->height = height;
  map->bytesPerRow = packedRowBytes(width, bitsPerPixel);
  map->bitsPerPixel = bitsPerPixel;
  map->bitMask = lowBitMask(bitsPerPixel);
  return 0;
}

int initMapStructure_ByteBound(uint8_t* data, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                               MapStructure* map, uint8_t unit) {
  // Everything is checked before the record is touched, so the nested set-up cannot fail and its
  // result is not needed.
  if (unit == 0 || !validSetUp(data, width, height, bitsPerPixel, map)) return -1;
  initMapStructure(data, width, height, bitsPerPixel, map);
  map->bytesPerRow = roundUpToUnit(map->bytesPerRow, unit);
  return 0;
}

uint8_t getMapData(const MapStructure* map, uint32_t x, uint32_t y) {
  if (map->bitsPerPixel > kMaxBitsPerPixel) return 0;
  const uint8_t* row = map->data + y * map->bytesPerRow;
  // Wider pixels lose their high bits here: a 12-bit 0xABC is returned as 0xBC.
  return static_cast<uint8_t>(readBits(row, x * map->bitsPerPixel, map->bitsPerPixel) & map->bitMask);
}

int setMapData(MapStructure* map, uint32_t x, uint32_t y, uint32_t value) {
  if (map->bitsPerPixel > kMaxBitsPerPixel) return 0;
  uint8_t* row = map->data + y * map->bytesPerRow;
  writeBits(row, x * map->bitsPerPixel, map->bitsPerPixel, value & map->bitMask);
  return 0;
}

int remainBitSet(MapStructure* map, uint32_t y, uint8_t fill) {
  uint8_t* row = map->data + y * map->bytesPerRow;
  // Ten 1-bit pixels in a 4-byte row give firstBit 10: the low six bits of byte 1 are filled
  // through tail 0x3F, then bytes 2 and 3 whole.
  const uint64_t firstBit = uint64_t{map->width} * map->bitsPerPixel;
  const uint64_t endBit = uint64_t{map->bytesPerRow} * 8;
  if (firstBit >= endBit) return 0;
  const uint8_t fillByte = fill == 1 ? 0xFF : 0x00;
  const uint64_t firstWholeByte = (firstBit + 7) / 8;
  if (const uint32_t partial = static_cast<uint32_t>(firstBit % 8); partial != 0) {
    // The low bits of the last data byte follow its last pixel.
    const uint8_t tail = static_cast<uint8_t>(0xFFu >> partial);
    uint8_t& last = row[firstBit / 8];
    last = static_cast<uint8_t>(fill == 1 ? (last | tail) : (last & ~tail));
  }
  for (uint64_t i = firstWholeByte; i < map->bytesPerRow; ++i) row[i] = fillByte;
  return 0;
}

int initMapStructure2(uint8_t* data, uint32_t dimensionCount, uint32_t valuesPerElement, uint8_t rowAligned,
                      uint8_t unit, const uint32_t* dimensions, uint8_t bitsPerValue,
                      std::unique_ptr<MapStructure2>* outMap) {
  if (data == nullptr || dimensionCount == 0 || valuesPerElement == 0 || dimensions == nullptr ||
      bitsPerValue > kMaxBitsPerPixel || outMap == nullptr) {
    return -1;
  }
  if (rowAligned != 0 && unit == 0) return -1;
  // A record already held in *outMap is freed by this assignment, but stays there if the
  // allocation throws.
  try {
    *outMap = std::make_unique<MapStructure2>();
  } catch (const std::bad_alloc&) {
    return -1;
  }
  MapStructure2& map = **outMap;
  map.data = data;
  map.dimensionCount = dimensionCount;
  map.valuesPerElement = valuesPerElement;
  map.rowAligned = rowAligned;
  map.bitsPerValue = bitsPerValue;
  map.bitMask = lowBitMask(bitsPerValue);
  try {
    map.dimensions = std::make_unique<uint32_t[]>(dimensionCount);
  } catch (const std::bad_alloc&) {
    return -1;  // the record stays in *outMap for terminateMapStructure2
  }
  for (uint32_t i = 0; i < dimensionCount; ++i) map.dimensions[i] = dimensions[i];
  if (rowAligned != 0) map.bytesPerRow = roundUpToUnit(packedRowBytes(dimensions[0], bitsPerValue), unit);
  return 0;
}

int getMapData2(const MapStructure2* map, const uint32_t* coordinates, uint32_t* values) {
  if (map->bitsPerValue > kMaxBitsPerPixel) return 0;
  const uint32_t bitsPerElement = map->bitsPerValue * map->valuesPerElement;
  const uint8_t* base = map->data;
  uint32_t elementBit = 0;
  if (map->rowAligned != 0) {
    uint32_t row = 0;
    uint32_t stride = 1;
    // Dimension 0 is left out because it selects the position inside the row. With dimensions {12,
    // 3, 2}, coordinates (1, 2, 1) select row 2 + 1*3 = 5.
    for (uint32_t i = 1; i < map->dimensionCount; ++i) {
      row += coordinates[i] * stride;
      stride *= map->dimensions[i];
    }
    base += row * map->bytesPerRow;
    elementBit = coordinates[0] * bitsPerElement;
  } else {
    uint32_t stride = 1;
    // With dimensions {4, 3} and three 8-bit values per element, coordinates (1, 2) start at bit
    // (1 + 4*2)*24 = 216, which is byte 27.
    for (uint32_t i = 0; i < map->dimensionCount; ++i) {
      elementBit += stride * coordinates[i] * bitsPerElement;
      stride *= map->dimensions[i];
    }
  }
  for (uint32_t k = 0; k < map->valuesPerElement; ++k) {
    values[k] = readBits(base, elementBit + k * map->bitsPerValue, map->bitsPerValue) & map->bitMask;
  }
  return 0;
}

int setMapData2() { return 0; }

int remainBitSet2() { return 0; }

// Takes ownership, so the caller has to move its pointer in. The dimension array goes with the
// record, and a record without one is accepted; the pixel buffer stays with the caller.
int terminateMapStructure2(std::unique_ptr<MapStructure2> map) {
  if (!map) return -1;
  map.reset();
  return 0;
}

}  // namespace vk208
