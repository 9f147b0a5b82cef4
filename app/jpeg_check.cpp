#include "app/jpeg_check.h"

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

bool standalone(unsigned char code) { return code == kTem || (code >= kFirstRestart && code <= kLastRestart); }

}  // namespace

bool jpegComplete(std::span<const unsigned char> data) {
  if (data.size() < 4 || data[0] != kMarker || data[1] != kStartOfImage) return false;
  std::size_t at = 2;
  while (at + 1 < data.size()) {
    if (data[at] != kMarker) return false;
    unsigned char code = data[at + 1];
    if (code == kMarker) {  // fill bytes before a marker
      ++at;
      continue;
    }
    at += 2;
    if (code == kEndOfImage) return true;
    if (standalone(code)) continue;
    if (at + 2 > data.size()) return false;
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    if (length < 2 || at + length > data.size()) return false;
    at += length;
    if (code != kStartOfScan) continue;
    // Entropy-coded data: a 0xFF in it is followed by 0x00 (a stuffed byte)
    // or a restart marker; anything else is the next marker.
    for (;;) {
      if (at + 1 >= data.size()) return false;
      if (data[at] == kMarker && data[at + 1] != 0 && !(data[at + 1] >= kFirstRestart && data[at + 1] <= kLastRestart)) {
        break;
      }
      ++at;
    }
  }
  return false;
}

bool jpegFileComplete(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) return false;
  const std::vector<unsigned char> data{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  return jpegComplete(data);
}

}  // namespace vk208::app
