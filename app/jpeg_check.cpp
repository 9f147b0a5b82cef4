/*
 * Walks a JPEG's markers without decoding any pixels. jpegInfo steps over each segment by its
 * length and hands the contents to readSegment, which fills in the JpegInfo; the entropy-coded
 * data after a scan header has no length, so it is searched byte by byte for the next marker. Cut
 * or malformed data ends the walk early, keeping the fields read so far with complete still false.
 * jpegFileInfo reads a whole file into memory for the same walk.
 */
#include "app/jpeg_check.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace vk208::app {
namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kTem = 0x01;  // a marker without a length
constexpr unsigned char kFirstRestart = 0xD0;
constexpr unsigned char kLastRestart = 0xD7;

constexpr unsigned char kApp0 = 0xE0;
constexpr unsigned char kFirstFrame = 0xC0;
constexpr unsigned char kLastFrame = 0xCF;
constexpr unsigned char kHuffmanTables = 0xC4;  // in the SOFn range, not frames
constexpr unsigned char kJpgExtension = 0xC8;
constexpr unsigned char kArithmeticTables = 0xCC;

bool standalone(unsigned char code) { return code == kTem || (code >= kFirstRestart && code <= kLastRestart); }

bool frameHeader(unsigned char code) {
  return code >= kFirstFrame && code <= kLastFrame && code != kHuffmanTables && code != kJpgExtension &&
         code != kArithmeticTables;
}

unsigned be16(std::span<const unsigned char> data, std::size_t at) { return (unsigned{data[at]} << 8) | data[at + 1]; }

// A segment's contents (after its length) into what JpegInfo keeps.
void readSegment(unsigned char code, std::span<const unsigned char> s, JpegInfo& info) {
  if (frameHeader(code) && info.components == 0 && s.size() >= 6) {
    info.height = be16(s, 1);
    info.width = be16(s, 3);
    info.components = s[5];
    info.progressive = (code & 0x03) == 0x02;
    // The header may claim more components than it has room for; only the three-byte entries
    // really present are read. The size check above keeps the subtraction from wrapping.
    const std::size_t count = std::min<std::size_t>(s[5], (s.size() - 6) / 3);
    unsigned hmax = 1;
    unsigned vmax = 1;
    for (std::size_t i = 0; i < count; ++i) {
      hmax = std::max(hmax, unsigned{s[7 + 3 * i]} >> 4);
      vmax = std::max(vmax, unsigned{s[7 + 3 * i]} & 0x0Fu);
    }
    // As libjpeg sizes its coefficient arrays: a component's blocks, in
    // whole MCUs of the image.
    const std::uint64_t mcus_across = (info.width + 8 * hmax - 1) / (8 * hmax);
    const std::uint64_t mcus_down = (info.height + 8 * vmax - 1) / (8 * vmax);
    // For 100x50 pixels with sampling 2x2, 1x1, 1x1, the MCUs are 16 pixels square, 7 across and 4
    // down. The first component has 14 * 8 = 112 blocks and the others 28 each: 168 blocks of 128
    // bytes, 21504 in all. A single component is not padded to MCUs, so its sampling factors are
    // ignored.
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned h = count == 1 ? 1 : std::max(1u, unsigned{s[7 + 3 * i]} >> 4);
      const unsigned v = count == 1 ? 1 : std::max(1u, unsigned{s[7 + 3 * i]} & 0x0Fu);
      const std::uint64_t across = count == 1 ? (info.width + 7) / 8 : mcus_across * h;
      const std::uint64_t down = count == 1 ? (info.height + 7) / 8 : mcus_down * v;
      info.coefficient_bytes += across * down * 64 * 2;
    }
  } else if (code == kApp0 && s.size() >= 12 && std::equal(s.begin(), s.begin() + 5, "JFIF")) {
    // The comparison covers five bytes, the zero that ends the identifier included.
    info.density_unit = s[7];
    info.x_density = be16(s, 8);
    info.y_density = be16(s, 10);
  }
}

}  // namespace

JpegInfo jpegInfo(std::span<const unsigned char> data) {
  JpegInfo info;
  if (data.size() < 4 || data[0] != kMarker || data[1] != kStartOfImage) return info;
  std::size_t at = 2;
  while (at + 1 < data.size()) {
    if (data[at] != kMarker) return info;
    unsigned char code = data[at + 1];
    if (code == kMarker) {  // fill bytes before a marker
      ++at;
      continue;
    }
    at += 2;
    if (code == kEndOfImage) {
      info.complete = true;
      return info;
    }
    if (standalone(code)) continue;
    if (at + 2 > data.size()) return info;
    const std::size_t length = be16(data, at);
    // The length counts its own two bytes, so a value below 2 would wrap the subtraction in the
    // next call.
    if (length < 2 || at + length > data.size()) return info;
    readSegment(code, data.subspan(at + 2, length - 2), info);
    at += length;
    if (code != kStartOfScan) continue;
    ++info.scans;
    // Entropy-coded data: a 0xFF in it is followed by 0x00 (a stuffed byte)
    // or a restart marker; anything else is the next marker.
    for (;;) {
      if (at + 1 >= data.size()) return info;
      // Stops on the 0xFF itself, so the outer loop reads the marker from there, be it another
      // scan, a table or the end of the image.
      if (data[at] == kMarker && data[at + 1] != 0 && !(data[at + 1] >= kFirstRestart && data[at + 1] <= kLastRestart)) {
        break;
      }
      ++at;
    }
  }
  return info;
}

JpegInfo jpegFileInfo(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) return {};
  const std::vector<unsigned char> data{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  return jpegInfo(data);
}

}  // namespace vk208::app
