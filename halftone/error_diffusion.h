// Error diffusion, the default halftone method: every gray line passes a tone
// map, then each pixel prints when its value plus the error gathered from
// twelve processed neighbours (Jarvis-Judice-Ninke weights 1, 3, 5, 7) is
// above 128. The errors of the current and two previous lines live in the
// three error lines of gEDLines, which rotate roles line by line and are
// cleared at line 0 of every page.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "halftone/dither.h"

namespace vk208 {

// Default tone table, rising from 0 to 255. The tone map applied to a line is
// lut[k] = 255 - table[255 - k]: with this table it keeps 0 and 255 and
// lowers every value between, so midtones print with fewer dots.
inline constexpr std::array<uint8_t, 256> mLookUpTable = {
    0,   8,   16,  24,  32,  40,  46,  51,  56,  61,  66,  71,  75,  79,  84,  88,   //
    91,  95,  99,  102, 105, 108, 111, 114, 117, 119, 122, 124, 127, 129, 131, 133,  //
    135, 137, 138, 140, 141, 143, 144, 146, 147, 148, 149, 150, 151, 152, 153, 153,  //
    154, 154, 155, 155, 156, 156, 157, 157, 158, 158, 159, 159, 159, 160, 160, 161,  //
    161, 161, 162, 162, 162, 163, 163, 163, 164, 164, 164, 165, 165, 165, 166, 166,  //
    166, 167, 167, 167, 168, 168, 168, 169, 169, 169, 170, 170, 170, 171, 171, 172,  //
    172, 172, 173, 173, 174, 174, 174, 175, 175, 176, 176, 177, 177, 177, 178, 178,  //
    179, 179, 180, 180, 181, 181, 182, 182, 183, 183, 184, 185, 185, 186, 186, 187,  //
    187, 188, 188, 189, 190, 190, 191, 191, 192, 193, 193, 194, 194, 195, 196, 196,  //
    197, 198, 198, 199, 199, 200, 201, 201, 202, 203, 203, 204, 204, 205, 206, 206,  //
    207, 208, 208, 209, 209, 210, 211, 211, 212, 212, 213, 214, 214, 215, 215, 216,  //
    216, 217, 218, 218, 219, 219, 220, 220, 221, 221, 222, 222, 223, 224, 224, 225,  //
    225, 226, 226, 226, 227, 227, 228, 228, 229, 229, 230, 230, 231, 231, 231, 232,  //
    232, 233, 233, 234, 234, 234, 235, 235, 236, 236, 236, 237, 237, 238, 238, 238,  //
    239, 239, 240, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 244, 245, 245,  //
    246, 246, 247, 247, 248, 249, 249, 250, 250, 251, 252, 252, 253, 254, 254, 255,
};

// The tone map built from a 256-byte tone table.
constexpr std::array<uint8_t, 256> toneMapFrom(std::span<const uint8_t, 256> table) {
  std::array<uint8_t, 256> map{};
  for (std::size_t k = 0; k < map.size(); ++k) {
    map[k] = static_cast<uint8_t>(255 - table[255 - k]);
  }
  return map;
}

namespace detail {
constexpr bool isRising(const std::array<uint8_t, 256>& table) {
  for (std::size_t k = 1; k < table.size(); ++k) {
    if (table[k] < table[k - 1]) return false;
  }
  return table.front() == 0 && table.back() == 255;
}
constexpr int sumOf(const std::array<uint8_t, 256>& table) {
  int sum = 0;
  for (const uint8_t v : table) sum += v;
  return sum;
}
inline constexpr std::array<uint8_t, 256> kDefaultToneMap = toneMapFrom(mLookUpTable);
}  // namespace detail
static_assert(detail::isRising(mLookUpTable));
// Guards the transcribed table against an accidental edit.
static_assert(detail::sumOf(mLookUpTable) == 47014);
static_assert(detail::kDefaultToneMap[0] == 0 && detail::kDefaultToneMap[255] == 255);
static_assert(detail::kDefaultToneMap[16] == 10 && detail::kDefaultToneMap[64] == 30);
static_assert(detail::kDefaultToneMap[127] == 68 && detail::kDefaultToneMap[128] == 68);
static_assert(detail::kDefaultToneMap[192] == 94 && detail::kDefaultToneMap[200] == 98);
static_assert(detail::kDefaultToneMap[240] == 167 && detail::kDefaultToneMap[250] == 215);

// Halftones one line by error diffusion; arguments as for ditherGray2.
// Line 0 clears the error lines, restarts their rotation and, when
// `toneSwitch` is nonzero, builds the tone map from `toneTable` (or
// mLookUpTable when null); other lines reuse the map of the last line 0.
// With `toneSwitch` nonzero every src[i], i < count, is replaced by its
// mapped value before halftoning.
// Every byte of `dst` that holds a position bitOffset + j, j < count, is
// replaced, not OR-ed; the unused low bits of a partial last byte are 0.
// With a bitOffset that is not a multiple of 8 the bytes land at the
// indexes (bitOffset + j) / 8 of whole groups of 8 positions and
// (bitOffset + count) / 8 for the rest, so `dst` must hold
// (bitOffset + count) / 8 + 1 bytes.
// Lines shorter than 4 pixels also read error positions up to 3, which hold 0
// only while every line of the page has the same `count`.
// Returns 0, or kStatusFailure without touching src, dst or any state when
// `count` exceeds ditherCapacity().
int ditherGrayDiffusion2(uint8_t* src, uint8_t* dst, uint32_t line,
                         uint32_t bitOffset, uint32_t count, int toneSwitch,
                         const uint8_t* toneTable);

// Halftones one line with the error lines in the roles chosen by `index`
// (0: L1 lines[0], L2 lines[1], L3 lines[2]; 1: 1, 2, 0; 2: 2, 0, 1; any
// other value as 0), then advances `index` (to index + 1 when that is below
// 3 as unsigned, to 0 otherwise) and clears the padding bits of a partial
// last byte. `line` is not used.
// REQUIRES each of `lines` to hold at least max(count, 4) values.
// Returns 0.
int ErrorDiffusion8(const uint8_t* src, uint8_t* dst, uint32_t count,
                    uint32_t line, EDLineArray& lines, int& index,
                    uint32_t bitOffset);

// The kernel for one line: reads the pixel at src + count - 1 first and each
// further one `step` bytes before the last, gathers for position j the errors
// of L1 (two lines back), L2 (previous line) and L3 (this line), stores the
// new error of position j in L3[j] and packs the dots. A partial last byte is
// stored with its unused low bits set to 1.
// REQUIRES L1, L2 and L3 to hold at least max(count, 4) values and the
// pixels src + count - 1 - j * step, j < count, to be readable.
void EDChange(const uint8_t* src, uint8_t* dst, uint32_t count,
              std::span<const int32_t> L1, std::span<const int32_t> L2,
              std::span<int32_t> L3, int32_t step, uint32_t bitOffset);

// Error diffusion of a whole band, as ditherGrayBand describes: the same
// bytes, error lines, rotation and tone map as ditherGrayDiffusion2 called
// line by line with toneSwitch 1 and no tone table, on lines of `width`
// pixels that continue a page whose lines all had that width. Lines are
// taken 32 (AVX2) or 16 (SSE2) at a time as a skewed wavefront, each line
// three positions behind the one above it, which is all that its
// neighbourhood needs, so that the lines' chains of the recurrence advance
// together in the lanes of a vector.
int ditherGrayDiffusionBand(const GrayBand& band, const RowBand& out);

}  // namespace vk208
