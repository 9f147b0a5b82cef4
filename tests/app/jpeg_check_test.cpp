// What the driver reads from a JPEG's markers before PAPPL decodes it:
// whether the file is whole, the frame's size, the JFIF resolution and the
// number of scans, from marker streams built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "app/jpeg_check.h"

namespace vk208::app {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes segment(unsigned char code, std::initializer_list<unsigned char> contents) {
  const std::size_t length = contents.size() + 2;
  Bytes s(2 + length);
  s[0] = 0xFF;
  s[1] = code;
  s[2] = static_cast<unsigned char>(length >> 8);
  s[3] = static_cast<unsigned char>(length);
  std::ranges::copy(contents, s.begin() + 4);
  return s;
}

// SOI, JFIF at 300 dpi, a 16385x2 gray progressive frame, `scans` scans
// each with entropy data holding a stuffed 0xFF and a restart marker, EOI.
Bytes jpeg(int scans) {
  Bytes b{0xFF, 0xD8};
  auto add = [&](const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); };
  add(segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01, 0x2C, 0x01, 0x2C, 0, 0}));
  add(segment(0xC2, {8, 0, 2, 0x40, 0x01, 1, 1, 0x11, 0}));
  for (int i = 0; i < scans; ++i) {
    add(segment(0xDA, {1, 1, 0, 0, 0, 0}));
    add({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56});
  }
  add({0xFF, 0xD9});
  return b;
}

TEST(JpegCheckTest, ReadsSizeResolutionAndScans) {
  const JpegInfo info = jpegInfo(jpeg(3));
  EXPECT_TRUE(info.complete);
  EXPECT_EQ(info.width, 16385u);
  EXPECT_EQ(info.height, 2u);
  EXPECT_EQ(info.components, 1);
  EXPECT_EQ(info.density_unit, 1);
  EXPECT_EQ(info.x_density, 300u);
  EXPECT_EQ(info.y_density, 300u);
  EXPECT_EQ(info.scans, 3u);
  EXPECT_TRUE(info.progressive);
  EXPECT_EQ(info.coefficient_bytes, 2049u * 1 * 128);  // 16385x2 gray: 2049x1 blocks
  EXPECT_EQ(jpegInfo(jpeg(1000)).scans, 1000u);
}

TEST(JpegCheckTest, WholeOnlyThroughEoi) {
  const Bytes whole = jpeg(2);
  Bytes trailer = whole;
  trailer.insert(trailer.end(), {'c', 'a', 'm', 'e', 'r', 'a'});
  EXPECT_TRUE(jpegInfo(trailer).complete);
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, whole.size() / 2, whole.size() - 2, whole.size() - 1}) {
    EXPECT_FALSE(jpegInfo(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))).complete) << cut;
  }
  EXPECT_FALSE(jpegInfo(Bytes{'h', 'e', 'l', 'l', 'o'}).complete);
}

}  // namespace
}  // namespace vk208::app
