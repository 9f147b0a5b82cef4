// The bit-field map against an independent bit-string model: every width
// from 0 to 32, packed and unit-aligned rows, the writer side and the
// n-dimensional variant.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/bitfield_map.h"

namespace vk208 {
namespace {

// Reference model: the buffer as a string of bits, most significant bit of
// byte 0 first.
uint64_t modelRead(const std::vector<uint8_t>& bytes, uint64_t bitPos, uint32_t bits) {
  // Bits are shifted in from the left end, so the first bit read ends up as the highest bit of the
  // result. With bytes 0x12 0x34, reading 8 bits from position 4 gives 0x23. A width of 0 skips
  // the loop and returns 0.
  uint64_t v = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint64_t p = bitPos + i;
    v = (v << 1) | ((bytes[p / 8] >> (7 - p % 8)) & 1u);
  }
  return v;
}

// Counterpart of modelRead with the same bit order: the top bit of the value's low part goes to
// bitPos. The shift never exceeds bits - 1, so higher bits of value are ignored. Zero bits are
// cleared as well as one bits set, because the buffer starts with arbitrary content.
void modelWrite(std::vector<uint8_t>& bytes, uint64_t bitPos, uint32_t bits, uint64_t value) {
  for (uint32_t i = 0; i < bits; ++i) {
    const uint64_t p = bitPos + i;
    const auto bit = static_cast<uint8_t>(0x80u >> (p % 8));
    if ((value >> (bits - 1 - i)) & 1u) {
      bytes[p / 8] |= bit;
    } else {
      bytes[p / 8] &= static_cast<uint8_t>(~bit);
    }
  }
}

// One set-up call and the row size and mask it must produce.
struct SetUpCase {
  const char* name;
  uint32_t width;
  uint8_t bits;
  uint8_t unit;  // 0: packed set-up
  uint32_t bytesPerRow;
  uint32_t bitMask;
};

// The row size is the pixel bits rounded up to whole bytes, then up to a multiple of the unit.
// Three 12-bit pixels take 36 bits, so 5 bytes; ten 1-bit pixels take 2 bytes packed but 4 with
// unit 4. A 32-pixel row of 1-bit pixels already fills 4 bytes and must not grow.
TEST(BitfieldMapSetUp, RowSizeAndMask) {
  const SetUpCase cases[] = {
      {"1-bit width 10 packed", 10, 1, 0, 2, 0x1},
      {"1-bit width 10 unit 4", 10, 1, 4, 4, 0x1},
      {"1-bit width 32 unit 4 stays", 32, 1, 4, 4, 0x1},
      {"3-bit width 3 packed", 3, 3, 0, 2, 0x7},
      {"12-bit width 3 unit 1", 3, 12, 1, 5, 0xFFF},
      {"16-bit width 5 unit 255", 5, 16, 255, 255, 0xFFFF},
      {"32-bit width 2", 2, 32, 0, 8, 0xFFFFFFFF},
      {"0-bit width 9", 9, 0, 0, 0, 0},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(512);
    MapStructure map{};
    // Unit 0 can serve as the marker for the packed call because the byte-bound set-up rejects it
    // as an argument.
    const int result = c.unit == 0 ? initMapStructure(buffer.data(), c.width, 3, c.bits, &map)
                                   : initMapStructure_ByteBound(buffer.data(), c.width, 3, c.bits, &map, c.unit);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(map.data, buffer.data());
    EXPECT_EQ(map.width, c.width);
    EXPECT_EQ(map.height, 3u);
    EXPECT_EQ(map.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(map.bitsPerPixel, c.bits);
    EXPECT_EQ(map.bitMask, c.bitMask);
  }
}

TEST(BitfieldMapSetUp, RejectsBadArgumentsAndLeavesTheRecord) {
  uint8_t byte = 0;
  uint8_t* data = &byte;
  struct Case {
    const char* name;
    uint8_t* data;
    uint32_t width;
    uint32_t height;
    uint8_t bits;
    uint8_t unit;
  };
  const Case cases[] = {
      {"null data", nullptr, 1, 1, 1, 1}, {"width 0", data, 0, 1, 1, 1}, {"height 0", data, 1, 0, 1, 1},
      {"33 bits", data, 1, 1, 33, 1},     {"unit 0", data, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapStructure map{};
    // A marker that no case would compute, so a set-up that fills in the record before it finishes
    // checking is caught.
    map.bytesPerRow = 77;
    EXPECT_EQ(initMapStructure_ByteBound(c.data, c.width, c.height, c.bits, &map, c.unit), -1);
    EXPECT_EQ(map.bytesPerRow, 77u);
    EXPECT_EQ(map.data, nullptr);
    // The packed set-up has no unit parameter, so the remaining arguments of the unit 0 case are
    // valid for it and it would succeed.
    if (c.unit != 0) {
      EXPECT_EQ(initMapStructure(c.data, c.width, c.height, c.bits, &map), -1);
      EXPECT_EQ(map.bytesPerRow, 77u);
    }
  }
  EXPECT_EQ(initMapStructure(data, 1, 1, 1, nullptr), -1);
  EXPECT_EQ(initMapStructure_ByteBound(data, 1, 1, 1, nullptr, 1), -1);
}

TEST(BitfieldMapAccess, OneBitPixelsFollowTheMostSignificantBitFirst) {
  // Pixel 9 lies in byte 1 at bit 1 from the top, which is mask 0x40.
  std::vector<uint8_t> row = {0x00, 0x40};  // pixel 9 only
  MapStructure map{};
  ASSERT_EQ(initMapStructure(row.data(), 10, 1, 1, &map), 0);
  for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(getMapData(&map, x, 0), x == 9 ? 1 : 0) << "pixel " << x;
  // The map still points at the storage it was given at set-up, so the new contents keep the
  // two-byte size and the vector has no need to grow.
  row = {0x80, 0x00};
  EXPECT_EQ(getMapData(&map, 0, 0), 1);
  // Pixels 7 and 8 sit on either side of the byte edge: the lowest bit of byte 0 and the highest
  // bit of byte 1.
  row = {0x01, 0x80};
  EXPECT_EQ(getMapData(&map, 7, 0), 1);
  EXPECT_EQ(getMapData(&map, 8, 0), 1);
}

TEST(BitfieldMapAccess, SixteenBitPixelGivesItsLowByteWhileTheElementReadGivesAll) {
  std::vector<uint8_t> bytes = {0x12, 0x34};
  MapStructure map{};
  ASSERT_EQ(initMapStructure(bytes.data(), 1, 1, 16, &map), 0);
  // The pixel is 0x1234 with the first byte most significant, and getMapData returns just the low
  // 8 bits.
  EXPECT_EQ(getMapData(&map, 0, 0), 0x34);

  std::unique_ptr<MapStructure2> map2;
  const uint32_t dims[] = {1};
  // One dimension of size 1 with one value per element, packed, so the element covers the same 16
  // bits as the pixel above.
  ASSERT_EQ(initMapStructure2(bytes.data(), 1, 1, 0, 0, dims, 16, &map2), 0);
  const uint32_t at[] = {0};
  uint32_t value = 0;
  EXPECT_EQ(getMapData2(map2.get(), at, &value), 0);
  EXPECT_EQ(value, 0x1234u);
}

TEST(BitfieldMapAccess, WritesKeepNeighboursAndCutValuesToThePixelWidth) {
  std::vector<uint8_t> bytes = {0xFF};
  MapStructure map{};
  ASSERT_EQ(initMapStructure(bytes.data(), 2, 1, 4, &map), 0);
  // Pixel 1 is the low nibble, so 0xFF becomes 0xF5 and pixel 0 keeps its 0xF.
  EXPECT_EQ(setMapData(&map, 1, 0, 5), 0);
  EXPECT_EQ(bytes[0], 0xF5);
  EXPECT_EQ(setMapData(&map, 0, 0, 0x1A), 0);  // only the low 4 bits fit
  EXPECT_EQ(bytes[0], 0xA5);
}

TEST(BitfieldMapAccess, ZeroBitPixelsReadZeroAndWriteNothing) {
  std::vector<uint8_t> bytes = {0xA5, 0x5A};
  MapStructure map{};
  // Sixteen pixels of no bits need no row bytes, yet every coordinate is still accepted and
  // reported as a success.
  ASSERT_EQ(initMapStructure(bytes.data(), 16, 1, 0, &map), 0);
  EXPECT_EQ(map.bytesPerRow, 0u);
  for (uint32_t x = 0; x < 16; ++x) {
    EXPECT_EQ(getMapData(&map, x, 0), 0);
    EXPECT_EQ(setMapData(&map, x, 0, 0xFFFFFFFF), 0);
  }
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xA5, 0x5A}));
}

TEST(BitfieldMapAccess, WiderThan32BitsReadsZeroAndStoresNothing) {
  // Sixteen bytes leave room for two 40-bit pixels, and the 0xC3 pattern makes a stray write of 0
  // visible.
  std::vector<uint8_t> bytes(16, 0xC3);
  MapStructure map{};
  ASSERT_EQ(initMapStructure(bytes.data(), 2, 1, 32, &map), 0);
  map.bitsPerPixel = 40;  // only reachable by editing the record
  EXPECT_EQ(getMapData(&map, 1, 0), 0);
  EXPECT_EQ(setMapData(&map, 1, 0, 0), 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0xC3));
}

// Every width, packed and unit-aligned: random writes in random order land
// exactly where the bit-string model puts them, no other bit changes, and
// reads give the model's low 8 bits. The buffer is exactly as long as the
// map, so a group read past the last pixel byte would trip the sanitizer.
TEST(BitfieldMapAccess, EveryWidthMatchesTheBitStringModel) {
  // The fixed seed repeats the same values and order on each run, so a failure can be reproduced.
  std::mt19937 random(208);
  for (uint8_t bits = 1; bits <= 32; ++bits) {
    for (uint8_t unit : {uint8_t{0}, uint8_t{3}}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, unit " << int{unit});
      constexpr uint32_t kWidth = 13;
      constexpr uint32_t kHeight = 3;
      // The probe is set up only to learn the row size. It needs a non-null pointer because set-up
      // rejects null; the record is then copied and pointed at the real buffer.
      MapStructure probe{};
      uint8_t dummy = 0;
      ASSERT_EQ(unit == 0 ? initMapStructure(&dummy, kWidth, kHeight, bits, &probe)
                          : initMapStructure_ByteBound(&dummy, kWidth, kHeight, bits, &probe, unit),
                0);
      auto buffer = std::make_unique<uint8_t[]>(std::size_t{probe.bytesPerRow} * kHeight);
      std::vector<uint8_t> model(std::size_t{probe.bytesPerRow} * kHeight);
      // Random starting content puts both ones and zeros around each pixel, so a write that sets
      // or clears a neighbouring bit shows up.
      for (uint8_t& b : model) b = static_cast<uint8_t>(random());
      std::memcpy(buffer.get(), model.data(), model.size());
      MapStructure map = probe;
      map.data = buffer.get();

      std::vector<std::pair<uint32_t, uint32_t>> order;
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) order.emplace_back(x, y);
      }
      std::shuffle(order.begin(), order.end(), random);
      for (auto [x, y] : order) {
        // The map gets the full 32-bit value and must cut it itself, while the model gets the
        // masked one.
        const uint32_t value = static_cast<uint32_t>(random());
        ASSERT_EQ(setMapData(&map, x, y, value), 0);
        // The bit position is the row start plus the pixel offset. Packed 12-bit pixels give 156
        // bits, so 20 bytes per row, and pixel 2 of row 1 starts at bit 160 + 24 = 184.
        modelWrite(model, uint64_t{y} * map.bytesPerRow * 8 + uint64_t{x} * bits, bits, value & map.bitMask);
        // Comparing the whole buffer after each write also covers the padding at the row ends and
        // names the pixel that broke it.
        ASSERT_EQ(std::memcmp(buffer.get(), model.data(), model.size()), 0) << "after pixel " << x << "," << y;
      }
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          const uint64_t expected = modelRead(model, uint64_t{y} * map.bytesPerRow * 8 + uint64_t{x} * bits, bits);
          ASSERT_EQ(getMapData(&map, x, y), static_cast<uint8_t>(expected)) << "pixel " << x << "," << y;
        }
      }
    }
  }
}

// Row 1 before and after the fill; the length of before is also the expected bytesPerRow.
struct RemainderCase {
  const char* name;
  uint32_t width;
  uint8_t unit;  // 0: packed
  uint8_t fill;
  std::vector<uint8_t> before;  // row 1; rows 0 and 2 hold 0x5A
  std::vector<uint8_t> after;
};

TEST(BitfieldMapRemainder, FillsOnlyTheBitsAfterTheLastPixel) {
  // Ten 1-bit pixels use byte 0 and the top two bits of byte 1. Filling 0x80 with ones keeps the
  // leading 10 and gives 0xBF; filling 0xFF with zeros gives 0xC0. With unit 4 the fill runs on
  // through the padding bytes, and a packed row of exactly 16 pixels has nothing to fill.
  const RemainderCase cases[] = {
      {"packed fill 1", 10, 0, 1, {0x12, 0x80}, {0x12, 0xBF}},
      {"packed fill 0", 10, 0, 0, {0x12, 0xFF}, {0x12, 0xC0}},
      {"packed fill 2 clears", 10, 0, 2, {0x12, 0xFF}, {0x12, 0xC0}},
      {"unit 4 fill 1", 10, 4, 1, {0x12, 0x80, 0x00, 0x01}, {0x12, 0xBF, 0xFF, 0xFF}},
      {"unit 4 fill 0", 10, 4, 0, {0x12, 0xFF, 0xAB, 0xCD}, {0x12, 0xC0, 0x00, 0x00}},
      {"exact width", 16, 0, 1, {0x12, 0x34}, {0x12, 0x34}},
      {"exact width unit 4", 16, 4, 1, {0x12, 0x34, 0x00, 0x00}, {0x12, 0x34, 0xFF, 0xFF}},
  };
  for (const RemainderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t rowBytes = c.before.size();
    // The rows above and below act as guards against a fill that starts too early or runs past its
    // row.
    std::vector<uint8_t> buffer(rowBytes * 3, 0x5A);
    std::copy(c.before.begin(), c.before.end(), buffer.begin() + static_cast<std::ptrdiff_t>(rowBytes));
    MapStructure map{};
    ASSERT_EQ(c.unit == 0 ? initMapStructure(buffer.data(), c.width, 3, 1, &map)
                          : initMapStructure_ByteBound(buffer.data(), c.width, 3, 1, &map, c.unit),
              0);
    ASSERT_EQ(map.bytesPerRow, rowBytes);
    EXPECT_EQ(remainBitSet(&map, 1, c.fill), 0);
    std::vector<uint8_t> expected(rowBytes * 3, 0x5A);
    std::copy(c.after.begin(), c.after.end(), expected.begin() + static_cast<std::ptrdiff_t>(rowBytes));
    EXPECT_EQ(buffer, expected);
  }
}

TEST(BitfieldMap2, ElementsOfAPackedArrayFollowTheFirstDimensionFastest) {
  // 3 x 2 x 2 elements of 2 twelve-bit values, values crossing byte edges.
  const uint32_t dims[] = {3, 2, 2};
  constexpr uint32_t kValues = 2;
  constexpr uint8_t kBits = 12;
  // 24 values of 12 bits are 288 bits, exactly 36 bytes with no padding between rows.
  std::vector<uint8_t> bytes(3 * 2 * 2 * kValues * kBits / 8);
  std::mt19937 random(4711);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  std::unique_ptr<MapStructure2> map;
  ASSERT_EQ(initMapStructure2(bytes.data(), 3, kValues, 0, 0, dims, kBits, &map), 0);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->dimensions[2], 2u);
  EXPECT_EQ(map->bitMask, 0xFFFu);
  for (uint32_t c2 = 0; c2 < 2; ++c2) {
    for (uint32_t c1 = 0; c1 < 2; ++c1) {
      for (uint32_t c0 = 0; c0 < 3; ++c0) {
        const uint32_t at[] = {c0, c1, c2};
        uint32_t values[kValues] = {};
        ASSERT_EQ(getMapData2(map.get(), at, values), 0);
        // Element (1,1,1) is number 1 + 3 * (1 + 2 * 1) = 10, so its value 1 starts at bit (10 * 2
        // + 1) * 12 = 252, in the middle of byte 31.
        const uint64_t element = c0 + 3 * (c1 + 2 * c2);
        for (uint32_t k = 0; k < kValues; ++k) {
          EXPECT_EQ(values[k], modelRead(bytes, (element * kValues + k) * kBits, kBits))
              << c0 << "," << c1 << "," << c2 << " value " << k;
        }
      }
    }
  }
  // The map is handed over by move, so it must not be used after this call.
  EXPECT_EQ(terminateMapStructure2(std::move(map)), 0);
}

TEST(BitfieldMap2, RowAlignedRowsStartOnUnitBoundaries) {
  // A row holds dimensions[0] = 6 eight-bit values (two RGB elements) and is
  // rounded up to 8 bytes; 4 rows over dimensions 1 and 2 (2 x 2).
  const uint32_t dims[] = {6, 2, 2};
  std::vector<uint8_t> bytes(8 * 4);
  // Each byte holds its own index, so a value read back tells which byte it came from.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::unique_ptr<MapStructure2> map;
  // In this row-aligned layout the first size counts single values, not elements: 6 bytes of
  // values round up to 8 with unit 4.
  ASSERT_EQ(initMapStructure2(bytes.data(), 3, 3, 1, 4, dims, 8, &map), 0);
  EXPECT_EQ(map->bytesPerRow, 8u);
  const uint32_t at[] = {1, 1, 1};  // row 1 + 2 * 1 = 3, element 1 at byte 3
  uint32_t values[3] = {};
  ASSERT_EQ(getMapData2(map.get(), at, values), 0);
  // Row 3 starts at byte 24, and skipping one three-value element leads to byte 27.
  EXPECT_EQ(values[0], 27u);
  EXPECT_EQ(values[1], 28u);
  EXPECT_EQ(values[2], 29u);
}

TEST(BitfieldMap2, SetUpRejectsBadArgumentsWithoutAllocating) {
  uint8_t byte = 0;
  const uint32_t dims[] = {4};
  struct Case {
    const char* name;
    uint8_t* data;
    uint32_t dimensionCount;
    uint32_t values;
    uint8_t rowAligned;
    uint8_t unit;
    const uint32_t* dims;
    uint8_t bits;
  };
  // Each case breaks one argument. Unit 0 is an error only together with row alignment; the other
  // cases pass it with packed rows.
  const Case cases[] = {
      {"null data", nullptr, 1, 1, 0, 0, dims, 8},
      {"no dimensions", &byte, 0, 1, 0, 0, dims, 8},
      {"no values", &byte, 1, 0, 0, 0, dims, 8},
      {"null sizes", &byte, 1, 1, 0, 0, nullptr, 8},
      {"33 bits", &byte, 1, 1, 0, 0, dims, 33},
      {"aligned to unit 0", &byte, 1, 1, 1, 0, dims, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MapStructure2> map;
    EXPECT_EQ(initMapStructure2(c.data, c.dimensionCount, c.values, c.rowAligned, c.unit, c.dims, c.bits, &map), -1);
    // The output pointer must stay empty after a failure, so the caller has nothing to release.
    EXPECT_FALSE(map);
  }
  EXPECT_EQ(initMapStructure2(&byte, 1, 1, 0, 0, dims, 8, nullptr), -1);
  EXPECT_EQ(terminateMapStructure2(nullptr), -1);
  // These two take no arguments and report success without a map.
  EXPECT_EQ(setMapData2(), 0);
  EXPECT_EQ(remainBitSet2(), 0);
}

}  // namespace
}  // namespace vk208
