#include "halftone/error_diffusion.h"

#include <algorithm>
#include <vector>

#include "base/status.h"
#include "halftone/error_diffusion_internal.h"

namespace vk208 {

namespace diffusion {

int lpwIndex = 0;
std::array<uint8_t, 256> lut{};

void restartPage(const uint8_t* toneTable, int toneSwitch) {
  const uint8_t* const edlut = toneTable != nullptr ? toneTable : mLookUpTable.data();
  lpwIndex = 0;
  for (std::vector<int32_t>& errors : gEDLines) {
    std::ranges::fill(errors, 0);
  }
  if (toneSwitch != 0) {
    lut = toneMapFrom(std::span<const uint8_t, 256>(edlut, 256));
  }
}

Roles rolesFor(int index) {
  if (index == 1) return {1, 2, 0};
  if (index == 2) return {2, 0, 1};
  return {0, 1, 2};
}

}  // namespace diffusion

using namespace diffusion;

void EDChange(const uint8_t* src, uint8_t* dst, uint32_t count,
              std::span<const int32_t> L1, std::span<const int32_t> L2,
              std::span<int32_t> L3, int32_t step, uint32_t bitOffset) {
  const int32_t* const l1 = L1.data();
  const int32_t* const l2 = L2.data();
  int32_t* const l3 = L3.data();

  // Index of the next pixel to read; an index, not a pointer, because it
  // steps past the start of the line after the last pixel.
  std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(count) - 1;
  uint8_t mask = 0x80;
  uint8_t filling = 0;

  // Decides position j from the error gathered for it and returns the error
  // it keeps.
  const auto place = [&](uint32_t j, int32_t gathered) {
    int32_t wanted = src[pixel] + gathered;
    const int32_t dot = wanted > kDotThreshold ? 1 : 0;
    wanted -= dot * kDotValue;
    filling = static_cast<uint8_t>(filling | (dot * mask));
    l3[j] = wanted;
    pixel -= step;
    mask = static_cast<uint8_t>(mask >> 1);
    if (mask == 0) {
      dst[(j + bitOffset) / 8] = filling;
      filling = 0;
      mask = 0x80;
    }
    return wanted;
  };

  // Positions 0 and 1 have no left neighbours and gather from positions up
  // to 3 whatever the line length; the buffers hold at least 4 values.
  if (count >= 1) {
    place(0, (5 * l1[0] + 3 * l1[1] + l1[2] + 7 * l2[0] + 5 * l2[1] + 3 * l2[2]) / 24);
  }
  if (count >= 2) {
    place(1, (3 * l1[0] + 5 * l1[1] + 3 * l1[2] + l1[3] + 5 * l2[0] + 7 * l2[1] +
              5 * l2[2] + 3 * l2[3] + 7 * l3[0]) /
                 39);
  }

  // Full neighbourhood: positions 2 .. count - 3. The two errors of this line
  // stay in registers.
  if (count >= 5) {
    int32_t back2 = l3[0];
    int32_t back1 = l3[1];
    for (uint32_t j = 2; j + 2 < count; ++j) {
      const int32_t sum = l1[j - 2] + 3 * l1[j - 1] + 5 * l1[j] + 3 * l1[j + 1] +
                          l1[j + 2] + 3 * l2[j - 2] + 5 * l2[j - 1] + 7 * l2[j] +
                          5 * l2[j + 1] + 3 * l2[j + 2] + 5 * back2 + 7 * back1;
      back2 = back1;
      back1 = place(j, sum / 48);
    }
  }

  // The last two positions lose the columns beyond the end of the line.
  if (count >= 4) {
    const uint32_t j = count - 2;
    place(j, (l1[j - 2] + 3 * l1[j - 1] + 5 * l1[j] + 3 * l1[j + 1] + 3 * l2[j - 2] +
              5 * l2[j - 1] + 7 * l2[j] + 5 * l2[j + 1] + 5 * l3[j - 2] + 7 * l3[j - 1]) /
                 44);
  }
  if (count >= 3) {
    const uint32_t j = count - 1;
    place(j, (l1[j - 2] + 3 * l1[j - 1] + 5 * l1[j] + 3 * l2[j - 2] + 5 * l2[j - 1] +
              7 * l2[j] + 5 * l3[j - 2] + 7 * l3[j - 1]) /
                 36);
  }

  if (mask != 0x80) {
    dst[(bitOffset + count) / 8] = static_cast<uint8_t>(filling | (mask * 2 - 1));
  }
}

int ErrorDiffusion8(const uint8_t* src, uint8_t* dst, uint32_t count,
                    uint32_t /*line*/, EDLineArray& lines, int& index,
                    uint32_t bitOffset) {
  const Roles roles = rolesFor(index);
  EDChange(src, dst, count, lines[roles.older], lines[roles.previous], lines[roles.current], 1, bitOffset);

  const uint32_t next = static_cast<uint32_t>(index) + 1;
  index = next < 3 ? static_cast<int>(next) : 0;

  if (count % 8 != 0) {
    dst[(bitOffset + count) / 8] &= bit_mask[count % 8];
  }
  return 0;
}

int ditherGrayDiffusion2(uint8_t* src, uint8_t* dst, uint32_t line,
                         uint32_t bitOffset, uint32_t count, int toneSwitch,
                         const uint8_t* toneTable) {
  if (count > ditherCapacity()) {
    return kStatusFailure;
  }
  if (line == 0) restartPage(toneTable, toneSwitch);
  if (toneSwitch != 0) {
    std::transform(src, src + count, src, [](uint8_t v) { return lut[v]; });
  }
  ErrorDiffusion8(src, dst, count, line, gEDLines, lpwIndex, bitOffset);
  return kStatusOk;
}

}  // namespace vk208
