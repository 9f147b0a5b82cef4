// The job options of the raster fuzz target, picked by an input's last byte,
// and shared with the test that replays the target's regression inputs
// through the filter binary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vk208::fuzz {

inline constexpr std::array<const char*, 8> kRasterJobOptionSets{
    "",
    "ZpHalftonePattern=ZpBinary",
    "ZpHalftonePattern=ZpDither ZpMirror=ON",
    "ZpHalftonePattern=ZpErrorDiffusion ZpReversal=ON",
    "ZpHalftonePattern=ZpBinary ZpReversal=ON ZpMirror=ON",
    "ZpFormFeedMode=No ZpPaperFeed=4",
    "media=ContinuousLetter ZpPaperFeed=2 ZpHalftonePattern=ZpDither",
    "media=A4 ZpDensity=10 ZpMedia=Enable ZpPerforated=ON",
};

// Bytes after the raster's last page are never read, so a raster keeps its
// meaning whatever its last byte picks.
inline const char* rasterJobOptions(std::span<const uint8_t> input) {
  return input.empty() ? "" : kRasterJobOptionSets[input.back() % kRasterJobOptionSets.size()];
}

}  // namespace vk208::fuzz
