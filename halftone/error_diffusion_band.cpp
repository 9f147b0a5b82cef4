// The wavefront band paths of error diffusion (SSE2, and AVX2 where the
// processor has it); the line-by-line reference is error_diffusion.cpp.
#include "halftone/error_diffusion.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "base/status.h"
#include "halftone/error_diffusion_internal.h"

namespace vk208 {

using namespace diffusion;

namespace {

#if defined(__SSE2__)

// ---------------------------------------------------------------------------
// The wavefront. Lane k of a group holds band line g0 + k; at step s it is at
// position q = s - 3k. Its neighbourhood then lies in steps already done: the
// line above (lane k - 1) at positions q - 2 .. q + 2 was reached at steps
// s - 5 .. s - 1, the line two above (lane k - 2) at q - 2 .. q + 2 at steps
// s - 8 .. s - 4, and its own positions q - 1, q - 2 at steps s - 1, s - 2.
// With E[t] the vector of errors made at step t and up() the shift that gives
// lane k the value of lane k - 1, the sum gathered at step s is
//
//   7 E[s-1] + 5 E[s-2]
//   + up(3 E[s-1] + 5 E[s-2] + 7 E[s-3] + 5 E[s-4] + 3 E[s-5])
//   + up(up(E[s-4] + 3 E[s-5] + 5 E[s-6] + 3 E[s-7] + E[s-8]))
//
// the weights of the neighbourhood table. Lane 0 shifts in the errors of the
// line above the group and lane 1 those of the line two above, at the
// positions the skew gives them there (s + 3 and s + 6).
//
// Errors stay within -128..128 (a dot takes 255 from a wanted value above
// 128; no dot leaves at most 128), so every sum stays within 128 times its
// divisor and all arithmetic fits 16 bits. Positions outside the line hold
// 0, which is what leaving a column out of the sum means; only the divisor
// differs at the ends of the line.

constexpr uint32_t kSkew = 3;
constexpr int32_t kErrorBound = 128;
constexpr uint32_t kBlockSteps = 16;  // steps per transposed block of tones
constexpr uint32_t kMaxLanes = 32;

// The sum is divided through its magnitude: floor(|x| * M / 2^20) is
// floor(|x| / d) for every |x| the divisor d can see, and putting the sign
// back truncates toward zero as the signed division does.
constexpr uint32_t kDivisionShift = 20;
constexpr uint16_t multiplierFor(uint32_t divisor) {
  return static_cast<uint16_t>((1U << kDivisionShift) / divisor + 1);
}
constexpr bool multiplierIsExact(uint32_t divisor) {
  const uint32_t m = multiplierFor(divisor);
  for (uint32_t a = 0; a <= static_cast<uint32_t>(kErrorBound) * divisor; ++a) {
    if (((a * m) >> kDivisionShift) != a / divisor) return false;
  }
  return true;
}
static_assert(multiplierIsExact(24) && multiplierIsExact(39) && multiplierIsExact(48) && multiplierIsExact(44) &&
              multiplierIsExact(36));

// Pads around the per-lane lines of tones and errors, beyond what the
// skew of 32 lanes reaches before and after a line.
constexpr std::ptrdiff_t kPad = 128;

// The AVX2 instance is only ever inlined into a function compiled for AVX2,
// so how a default-target function would pass its vectors never matters:
// this file is built with -Wno-psabi (halftone/CMakeLists.txt). A pragma
// cannot do it, GCC notes the ABI change from the command line's setting.

// Where the pixels of a group's lines come from. Position q of lane k is
// at[k][q * direction]; lanes past `lanes` read a line of zeros.
struct GroupLines {
  const uint8_t* at[kMaxLanes];
  std::ptrdiff_t direction;
  uint32_t count;
  uint32_t lanes;
};

// Errors of a line that lies above a group: position q at at[q * stride].
// Reads from 5 positions before the line to 3 * 32 beyond its end hold 0
// outside it.
struct LineAbove {
  const int16_t* at;
  std::ptrdiff_t stride;
  int16_t operator[](std::ptrdiff_t q) const { return at[q * stride]; }
};

// Transposes 16 rows of 16 bytes, in each 128-bit half of the vectors at
// once: out[i] byte k = rows[k] byte i. `rows` is used up.
template <class Vec, class Unpack>
void transposeBytes(Vec (&rows)[16], Vec* out, Unpack u) {
  Vec a[16];
  for (int k = 0; k < 8; ++k) {
    a[2 * k] = u.lo8(rows[2 * k], rows[2 * k + 1]);
    a[2 * k + 1] = u.hi8(rows[2 * k], rows[2 * k + 1]);
  }
  for (int k = 0; k < 4; ++k) {
    rows[4 * k] = u.lo16(a[4 * k], a[4 * k + 2]);
    rows[4 * k + 1] = u.hi16(a[4 * k], a[4 * k + 2]);
    rows[4 * k + 2] = u.lo16(a[4 * k + 1], a[4 * k + 3]);
    rows[4 * k + 3] = u.hi16(a[4 * k + 1], a[4 * k + 3]);
  }
  for (int k = 0; k < 2; ++k) {
    for (int m = 0; m < 4; ++m) {
      a[8 * k + 2 * m] = u.lo32(rows[8 * k + m], rows[8 * k + m + 4]);
      a[8 * k + 2 * m + 1] = u.hi32(rows[8 * k + m], rows[8 * k + m + 4]);
    }
  }
  for (int m = 0; m < 8; ++m) {
    u.store(out + 2 * m, u.lo64(a[m], a[m + 8]));
    u.store(out + 2 * m + 1, u.hi64(a[m], a[m + 8]));
  }
}

// Sixteen bit lanes of SSE2, eight per vector; the group's lines are tone
// mapped beforehand.
struct Sse2 {
  using Vec = __m128i;
  static constexpr uint32_t kWidth = 8;
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec splat(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static Vec load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
  static void store(int16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
  static void storeUnaligned(int16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
  // The last four lanes of the pair, given its high vector.
  static void storeLastFour(int16_t* p, Vec hi) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(hi)); }
  // to[q] = records[4 q + j] for q < n: one lane out of records of four.
  static void widenLane(const int16_t* records, uint32_t j, uint32_t n, int32_t* to) {
    for (uint32_t q = 0; q < n; ++q) to[q] = records[4 * q + j];
  }
  static Vec add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
  static Vec shl(Vec a, int n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }
  static Vec mul(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
  static Vec bitAnd(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec bitXor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec greater(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
  static Vec equal(Vec a, Vec b) { return _mm_cmpeq_epi16(a, b); }
  static Vec magnitude(Vec x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
  static Vec sign(Vec x) { return _mm_srai_epi16(x, 15); }
  static Vec scaledDown(Vec a, Vec m) { return _mm_srli_epi16(_mm_mulhi_epu16(a, m), kDivisionShift - 16); }
  static Vec tones(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const Vec*>(p)), _mm_setzero_si128());
  }
  // The pair shifted up by one lane: lane 0 of lo gets `in`, lane 0 of hi
  // gets the last lane of lo.
  static void up(Vec lo, Vec hi, int in, Vec& outLo, Vec& outHi) {
    outLo = _mm_insert_epi16(_mm_slli_si128(lo, 2), in, 0);
    outHi = _mm_or_si128(_mm_slli_si128(hi, 2), _mm_srli_si128(lo, 14));
  }
  // Bit i for lane i of the pair (lanes hold 0 or -1).
  static uint32_t bits(Vec lo, Vec hi) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
  }

  struct Unpack {
    static Vec lo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec hi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec lo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
    static Vec hi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
    static Vec lo32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
    static Vec hi32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
    static Vec lo64(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
    static Vec hi64(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
    static void store(Vec* at, Vec v) { _mm_storeu_si128(at, v); }
  };
  struct ToneMap {};  // applied to the lines beforehand

  // The tones of steps s0 .. s0 + 15, one row of 16 lanes per step: lane k
  // at step s is position s - 3k of its (tone-mapped, padded) line.
  static void fillBlock(const GroupLines& lines, const ToneMap&, uint32_t s0, uint8_t* block) {
    Vec rows[16];
    for (uint32_t k = 0; k < 16; ++k) {
      const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(s0) - static_cast<std::ptrdiff_t>(kSkew * k);
      rows[k] = _mm_loadu_si128(reinterpret_cast<const Vec*>(lines.at[k] + q));
    }
    transposeBytes(rows, reinterpret_cast<Vec*>(block), Unpack{});
  }

  // Bit i is bit `lane` of words[i], i < 32.
  static uint32_t thirtyTwo(const uint16_t* words, uint32_t lane) {
    return sixteen(words, lane) | (static_cast<uint32_t>(sixteen(words + 16, lane)) << 16);
  }
  // Bit i is bit `lane` of words[i], i < 16.
  static unsigned sixteen(const uint16_t* words, uint32_t lane) {
    const Vec shift = _mm_cvtsi32_si128(static_cast<int>(15 - lane));
    const Vec a = _mm_sll_epi16(_mm_loadu_si128(reinterpret_cast<const Vec*>(words)), shift);
    const Vec b = _mm_sll_epi16(_mm_loadu_si128(reinterpret_cast<const Vec*>(words + 8)), shift);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
  }
};

#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__)
// The AVX2 kernel is the generic one instantiated with the type below and
// flattened into a function compiled for AVX2: GCC inlines every helper
// there when it optimises. Other compilers, and builds without
// optimisation, keep to SSE2.
#define VK208_AVX2_WAVEFRONT 1

constexpr uint32_t kPrefetchDistance = 384;  // positions ahead of the block being read

// Sixteen positions of lane k from position q0 on, in position order; 0
// outside the line.
void gatherPositions(const GroupLines& lines, uint32_t k, std::ptrdiff_t q0, uint8_t (&to)[16]) {
  std::memset(to, 0, sizeof to);
  if (k >= lines.lanes) return;
  const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, -q0);
  const std::ptrdiff_t end = std::min<std::ptrdiff_t>(16, static_cast<std::ptrdiff_t>(lines.count) - q0);
  for (std::ptrdiff_t i = from; i < end; ++i) to[i] = lines.at[k][(q0 + i) * lines.direction];
}

// Sixteen bit lanes of AVX2, sixteen per vector; lines are read straight
// from the band and tone mapped in registers. Only called from the function
// below that carries the same target.
struct Avx2 {
  using Vec = __m256i;
  static constexpr uint32_t kWidth = 16;
  [[gnu::target("avx2")]] static Vec zero() { return _mm256_setzero_si256(); }
  [[gnu::target("avx2")]] static Vec splat(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
  [[gnu::target("avx2")]] static Vec load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
  [[gnu::target("avx2")]] static void store(int16_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
  [[gnu::target("avx2")]] static void storeUnaligned(int16_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v);
  }
  [[gnu::target("avx2")]] static void storeLastFour(int16_t* p, Vec hi) {
    _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(_mm256_extracti128_si256(hi, 1)));
  }
  [[gnu::target("avx2")]] static void widenLane(const int16_t* records, uint32_t j, uint32_t n, int32_t* to) {
    // Each record is a 64-bit word: move lane j to its top, then the high
    // 32 bits of the word hold it sign-extended.
    const __m128i toTop = _mm_cvtsi32_si128(static_cast<int>(48 - 16 * j));
    uint32_t q = 0;
    for (; q + 8 <= n; q += 8, records += 32) {
      const Vec a = _mm256_srai_epi32(_mm256_sll_epi64(_mm256_loadu_si256(reinterpret_cast<const Vec*>(records)), toTop), 16);
      const Vec b =
          _mm256_srai_epi32(_mm256_sll_epi64(_mm256_loadu_si256(reinterpret_cast<const Vec*>(records + 16)), toTop), 16);
      const __m256 odd = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xDD);
      _mm256_storeu_si256(reinterpret_cast<Vec*>(to + q), _mm256_permute4x64_epi64(_mm256_castps_si256(odd), 0xD8));
    }
    for (; q < n; ++q, records += 4) to[q] = records[j];
  }
  [[gnu::target("avx2")]] static Vec add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
  [[gnu::target("avx2")]] static Vec sub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
  [[gnu::target("avx2")]] static Vec shl(Vec a, int n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
  [[gnu::target("avx2")]] static Vec mul(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
  [[gnu::target("avx2")]] static Vec bitAnd(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  [[gnu::target("avx2")]] static Vec bitXor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  [[gnu::target("avx2")]] static Vec greater(Vec a, Vec b) { return _mm256_cmpgt_epi16(a, b); }
  [[gnu::target("avx2")]] static Vec equal(Vec a, Vec b) { return _mm256_cmpeq_epi16(a, b); }
  [[gnu::target("avx2")]] static Vec magnitude(Vec x) { return _mm256_abs_epi16(x); }
  [[gnu::target("avx2")]] static Vec sign(Vec x) { return _mm256_srai_epi16(x, 15); }
  [[gnu::target("avx2")]] static Vec scaledDown(Vec a, Vec m) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(a, m), kDivisionShift - 16);
  }
  [[gnu::target("avx2")]] static Vec tones(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  [[gnu::target("avx2")]] static void up(Vec lo, Vec hi, int in, Vec& outLo, Vec& outHi) {
    // Per 128-bit half, alignr joins the half with the one below it: zero
    // below lo, the high half of lo below hi.
    const Vec belowLo = _mm256_permute2x128_si256(lo, lo, 0x08);
    const Vec belowHi = _mm256_permute2x128_si256(hi, lo, 0x03);
    outLo = _mm256_or_si256(_mm256_alignr_epi8(lo, belowLo, 14), _mm256_zextsi128_si256(_mm_cvtsi32_si128(in & 0xFFFF)));
    outHi = _mm256_alignr_epi8(hi, belowHi, 14);
  }
  [[gnu::target("avx2")]] static uint32_t bits(Vec lo, Vec hi) {
    // packs works per 128-bit half; the permute puts lanes back in order.
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8)));
  }

  struct Unpack {
    [[gnu::target("avx2")]] static Vec lo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    [[gnu::target("avx2")]] static Vec hi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    [[gnu::target("avx2")]] static Vec lo16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
    [[gnu::target("avx2")]] static Vec hi16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
    [[gnu::target("avx2")]] static Vec lo32(Vec a, Vec b) { return _mm256_unpacklo_epi32(a, b); }
    [[gnu::target("avx2")]] static Vec hi32(Vec a, Vec b) { return _mm256_unpackhi_epi32(a, b); }
    [[gnu::target("avx2")]] static Vec lo64(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
    [[gnu::target("avx2")]] static Vec hi64(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
    [[gnu::target("avx2")]] static void store(Vec* at, Vec v) { _mm256_storeu_si256(at, v); }
  };

  // The tone map, read as sixteen tables of sixteen entries.
  struct ToneMap {
    const uint8_t* entries;
  };
  static ToneMap toneMap(const uint8_t* map) { return ToneMap{map}; }
  // map[x] for every byte: each table looked up by the low nibble, then
  // the bits of the high nibble choose among them, bit 4 first.
  [[gnu::target("avx2")]] static Vec lookUp(const ToneMap& t, Vec x) {
    const Vec low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
    Vec r[16];
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h) {
      const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.entries + 16 * h));
      r[h] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(part), low);
    }
    // blendv looks at the top bit of each byte: shift the deciding bit there.
    const Vec bit4 = _mm256_slli_epi16(x, 3);
#pragma GCC unroll 8
    for (int m = 0; m < 8; ++m) r[m] = _mm256_blendv_epi8(r[2 * m], r[2 * m + 1], bit4);
    const Vec bit5 = _mm256_slli_epi16(x, 2);
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) r[m] = _mm256_blendv_epi8(r[2 * m], r[2 * m + 1], bit5);
    const Vec bit6 = _mm256_slli_epi16(x, 1);
    r[0] = _mm256_blendv_epi8(r[0], r[1], bit6);
    r[1] = _mm256_blendv_epi8(r[2], r[3], bit6);
    return _mm256_blendv_epi8(r[0], r[1], x);
  }

  // The tones of steps s0 .. s0 + 15 for 32 lanes: lane k in the low half
  // and lane k + 16 in the high half of one vector, so that one transpose
  // of the halves makes both halves of each step's row.
  // Sixteen positions of lane k from q0 on, in position order; `inside`
  // when they all lie within the line.
  [[gnu::target("avx2")]] static __m128i positions(const GroupLines& lines, uint32_t k, std::ptrdiff_t q0, bool inside) {
    if (inside) {
      if (lines.direction > 0) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.at[k] + q0));
      const __m128i reversed = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
      return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.at[k] - q0 - 15)), reversed);
    }
    alignas(16) uint8_t part[16];
    gatherPositions(lines, k, q0, part);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(part));
  }

  // The tones of steps s0 .. s0 + 15 for 32 lanes: lane k in the low half
  // and lane k + 16 in the high half of one vector, so that one transpose
  // of the halves makes both halves of each step's row.
  [[gnu::target("avx2")]] static void fillBlock(const GroupLines& lines, const ToneMap& map, uint32_t s0, uint8_t* block) {
    // Thirty-two lines are read side by side, more streams than the
    // hardware follows: ask for each line's cache lines a few blocks ahead.
    if (s0 % 64 == 0) {
      for (uint32_t k = 0; k < lines.lanes; ++k) {
        const std::ptrdiff_t ahead = static_cast<std::ptrdiff_t>(s0 + kPrefetchDistance) - static_cast<std::ptrdiff_t>(kSkew * k);
        if (ahead >= 0 && ahead < static_cast<std::ptrdiff_t>(lines.count)) {
          _mm_prefetch(reinterpret_cast<const char*>(lines.at[k] + ahead * lines.direction), _MM_HINT_T0);
        }
      }
    }
    // Every lane's sixteen positions lie within the line from the block
    // where the last lane has started to the one where the first ends.
    const auto count = static_cast<std::ptrdiff_t>(lines.count);
    const auto first = static_cast<std::ptrdiff_t>(s0);
    const bool allInside = lines.lanes == 32 && first >= static_cast<std::ptrdiff_t>(kSkew * 31) && first + 16 <= count;
    Vec rows[16];
    for (uint32_t k = 0; k < 16; ++k) {
      const std::ptrdiff_t q0 = first - static_cast<std::ptrdiff_t>(kSkew * k);
      const std::ptrdiff_t q1 = q0 - static_cast<std::ptrdiff_t>(kSkew * 16);
      const auto inside = [&](uint32_t lane, std::ptrdiff_t q) {
        return allInside || (lane < lines.lanes && q >= 0 && q + 16 <= count);
      };
      rows[k] = lookUp(map, _mm256_set_m128i(positions(lines, k + 16, q1, inside(k + 16, q1)),
                                             positions(lines, k, q0, inside(k, q0))));
    }
    transposeBytes(rows, reinterpret_cast<Vec*>(block), Unpack{});
  }

  [[gnu::target("avx2")]] static uint32_t thirtyTwo(const uint16_t* words, uint32_t lane) {
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(15 - lane));
    const Vec a = _mm256_sll_epi16(_mm256_loadu_si256(reinterpret_cast<const Vec*>(words)), shift);
    const Vec b = _mm256_sll_epi16(_mm256_loadu_si256(reinterpret_cast<const Vec*>(words + 16)), shift);
    // packs works per 128-bit half; the permute puts the words back in order.
    const Vec bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
  }
  [[gnu::target("avx2")]] static unsigned sixteen(const uint16_t* words, uint32_t lane) {
    const Vec w = _mm256_sll_epi16(_mm256_loadu_si256(reinterpret_cast<const Vec*>(words)),
                                   _mm_cvtsi32_si128(static_cast<int>(15 - lane)));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1))));
  }
};
#endif

template <class V>
struct Wavefront {
  using Vec = typename V::Vec;
  static constexpr uint32_t kLanes = 2 * V::kWidth;
  static constexpr uint32_t kLastLaneLag = kSkew * (kLanes - 1);
  // From this step on every lane is at position 2 or beyond.
  static constexpr uint32_t kInteriorBegin = kLastLaneLag + 2;
  static_assert(kLanes % 16 == 0 && kLanes <= kMaxLanes && kLastLaneLag + 2 * kSkew < kPad);

  static uint32_t steps(const GroupLines& g) { return g.count + kSkew * (g.lanes - 1); }

  // Halftones the group. The dots of step s go to dots[h][last - s] (bit j
  // for lane 16h + j): in reverse, so that a lane's positions come out
  // first position highest, as a row wants its bits. The errors of the last
  // four lanes at step s go to lastFour[4 s ...], those of all lanes to
  // all[s * kLanes ...] unless `all` is null; rows of `lastFour` from
  // steps(g) on, as far as the next group reads them, are set to 0.
  static void diffuse(const GroupLines& g, const typename V::ToneMap& map, LineAbove above, LineAbove twoAbove,
                      uint16_t* const (&dots)[2], std::size_t last, int16_t* lastFour, int16_t* all) {
    constexpr uint32_t W = V::kWidth;
    constexpr uint32_t kBack = 8;  // steps of history the sum reaches back
    // up() of the errors of each step, and up() of that: the block's steps
    // after the eight before it.
    alignas(32) int16_t historyUp[kBack + kBlockSteps][kLanes];
    alignas(32) int16_t historyUpUp[kBack + kBlockSteps][kLanes];
    alignas(32) int16_t lag[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) lag[k] = static_cast<int16_t>(kSkew * k);

    // Steps before 0: only the lines above the group have reached positions.
    for (int s = -static_cast<int>(kBack); s < 0; ++s) {
      Vec ulo, uhi, wlo, whi;
      V::up(V::zero(), V::zero(), above[s + static_cast<int>(kSkew)], ulo, uhi);
      V::up(ulo, uhi, twoAbove[s + 2 * static_cast<int>(kSkew)], wlo, whi);
      const auto at = static_cast<std::size_t>(s + static_cast<int>(kBack));
      V::store(historyUp[at], ulo);
      V::store(historyUp[at] + W, uhi);
      V::store(historyUpUp[at], wlo);
      V::store(historyUpUp[at] + W, whi);
    }
    // Carried from step to step: the errors of the last step, up() of them,
    // and the errors plus up() of the step before.
    Vec e1lo = V::zero(), e1hi = V::zero();
    Vec u1lo = V::load(historyUp[kBack - 1]), u1hi = V::load(historyUp[kBack - 1] + W);
    Vec f2lo = V::load(historyUp[kBack - 2]), f2hi = V::load(historyUp[kBack - 2] + W);

    const Vec threshold = V::splat(kDotThreshold);
    const Vec dotValue = V::splat(kDotValue);
    const Vec m48 = V::splat(multiplierFor(48));
    const Vec five = V::splat(5), seven = V::splat(7);
    const Vec lagLo = V::load(lag), lagHi = V::load(lag + W);
    const auto count = static_cast<int>(g.count);
    const auto times3 = [](Vec v) { return V::add(v, V::add(v, v)); };
    const auto times7 = [](Vec v) { return V::sub(V::shl(v, 3), v); };
    const auto divide = [](Vec x, Vec multiplier) {
      const Vec sign = V::sign(x);
      return V::sub(V::bitXor(V::scaledDown(V::magnitude(x), multiplier), sign), sign);
    };

    alignas(32) uint8_t block[kBlockSteps * kLanes];
    // What lanes 0 and 1 shift in at each step: the lines above at positions
    // s + 3 and s + 6.
    const int16_t* aboveAt = &above.at[kSkew * above.stride];
    const int16_t* twoAboveAt = &twoAbove.at[2 * kSkew * twoAbove.stride];
    // One step; `now` is its row of the history. Edge steps have lanes
    // outside the line or at its ends: those lanes keep error 0 and print
    // nothing, the ends get their own divisors.
    const auto step = [&](uint32_t s, const uint8_t* tones, int16_t (*now)[kLanes], auto edge) {
      int16_t(*const nowUpUp)[kLanes] = historyUpUp + (now - historyUp);
      // The sum grouped by weight; only e1 and u1 come from the last step.
      const auto gathered = [&](uint32_t h, Vec e1, Vec u1, Vec f2) {
        const Vec fives = V::add(f2, V::add(V::load(now[-4] + h), V::load(nowUpUp[-6] + h)));
        const Vec threes = V::add(V::load(now[-5] + h), V::add(V::load(nowUpUp[-5] + h), V::load(nowUpUp[-7] + h)));
        const Vec ones = V::add(V::load(nowUpUp[-4] + h), V::load(nowUpUp[-8] + h));
        // Off the chain: one multiply each.
        const Vec early = V::add(V::add(V::mul(fives, five), V::mul(V::load(now[-3] + h), seven)), ones);
        return V::add(V::add(early, times7(e1)), times3(V::add(u1, threes)));
      };
      const Vec sumLo = gathered(0, e1lo, u1lo, f2lo);
      const Vec sumHi = gathered(W, e1hi, u1hi, f2hi);
      Vec mulLo = m48, mulHi = m48;
      Vec insideLo{}, insideHi{};
      if constexpr (decltype(edge)::value) {
        const Vec at = V::splat(static_cast<int>(s));
        const auto divisorsOf = [&](Vec q) {
          const auto swapTo = [&](int position, uint32_t divisor) {
            return V::bitAnd(V::equal(q, V::splat(position)), V::splat(multiplierFor(divisor) ^ multiplierFor(48)));
          };
          Vec m = V::bitXor(m48, swapTo(0, 24));
          m = V::bitXor(m, swapTo(1, 39));
          m = V::bitXor(m, swapTo(count - 2, 44));
          return V::bitXor(m, swapTo(count - 1, 36));
        };
        const auto within = [&](Vec q) { return V::bitAnd(V::greater(q, V::splat(-1)), V::greater(V::splat(count), q)); };
        const Vec qLo = V::sub(at, lagLo), qHi = V::sub(at, lagHi);
        mulLo = divisorsOf(qLo);
        mulHi = divisorsOf(qHi);
        insideLo = within(qLo);
        insideHi = within(qHi);
      }
      const Vec wantedLo = V::add(divide(sumLo, mulLo), V::tones(tones));
      const Vec wantedHi = V::add(divide(sumHi, mulHi), V::tones(tones + W));
      Vec dotLo = V::greater(wantedLo, threshold), dotHi = V::greater(wantedHi, threshold);
      Vec eLo = V::sub(wantedLo, V::bitAnd(dotLo, dotValue)), eHi = V::sub(wantedHi, V::bitAnd(dotHi, dotValue));
      if constexpr (decltype(edge)::value) {
        eLo = V::bitAnd(eLo, insideLo);
        eHi = V::bitAnd(eHi, insideHi);
        dotLo = V::bitAnd(dotLo, insideLo);
        dotHi = V::bitAnd(dotHi, insideHi);
      }
      Vec uLo, uHi, wLo, wHi;
      V::up(eLo, eHi, *aboveAt, uLo, uHi);
      V::up(uLo, uHi, *twoAboveAt, wLo, wHi);
      aboveAt += above.stride;
      twoAboveAt += twoAbove.stride;
      V::store(now[0], uLo);
      V::store(now[0] + W, uHi);
      V::store(nowUpUp[0], wLo);
      V::store(nowUpUp[0] + W, wHi);
      const uint32_t bits = V::bits(dotLo, dotHi);
      dots[0][last - s] = static_cast<uint16_t>(bits);
      if constexpr (kLanes > 16) dots[1][last - s] = static_cast<uint16_t>(bits >> 16);
      V::storeLastFour(lastFour + 4 * s, eHi);
      if (all != nullptr) {
        V::storeUnaligned(all + s * kLanes, eLo);
        V::storeUnaligned(all + s * kLanes + W, eHi);
      }
      f2lo = V::add(e1lo, u1lo), f2hi = V::add(e1hi, u1hi);
      e1lo = eLo, e1hi = eHi, u1lo = uLo, u1hi = uHi;
    };

    const uint32_t total = steps(g);
    for (uint32_t s0 = 0; s0 < total; s0 += kBlockSteps) {
      V::fillBlock(g, map, s0, block);
      const uint32_t s1 = std::min(total, s0 + kBlockSteps);
      int16_t(*now)[kLanes] = historyUp + kBack;
      const uint8_t* tones = block;
      uint32_t s = s0;
      while (s < s1) {
        if (s >= kInteriorBegin && s + 3 <= g.count) {
          for (const uint32_t end = std::min(s1, g.count - 2); s < end; ++s, ++now, tones += kLanes) {
            step(s, tones, now, std::false_type{});
          }
        } else {
          for (const uint32_t end = s < kInteriorBegin ? std::min(s1, kInteriorBegin) : s1; s < end;
               ++s, ++now, tones += kLanes) {
            step(s, tones, now, std::true_type{});
          }
        }
      }
      // The block's last eight steps are the history of the next.
      for (uint32_t t = 0; t < kBack; ++t) {
        for (uint32_t h = 0; h < kLanes; h += W) {
          V::store(historyUp[t] + h, V::load(historyUp[t + kBlockSteps] + h));
          V::store(historyUpUp[t] + h, V::load(historyUpUp[t + kBlockSteps] + h));
        }
      }
    }
    std::memset(lastFour + 4 * static_cast<std::size_t>(total), 0, sizeof(int16_t) * 4 * (3 * kLanes + 8));
  }

  // Row of lane k from the reversed dots: position p is bit k % 16 of
  // dots[k / 16][last - p - 3k]. Writes all (count + 7) / 8 bytes, XOR-ed
  // with `flip`.
  static void packRow(uint16_t* const (&dots)[2], std::size_t last, uint32_t k, uint32_t count, uint8_t* row,
                      uint8_t flip) {
    const uint32_t rowBytes = (count + 7) / 8;
    const uint32_t flip32 = flip * 0x01010101U;
    const uint16_t* from = dots[k / 16] + last - kSkew * k - 31;
    uint32_t b = 0;
    for (; b + 4 <= rowBytes; b += 4, from -= 32) {
      // Bit 31 is the first position of the four bytes.
      const uint32_t bytes = __builtin_bswap32(V::thirtyTwo(from, k % 16)) ^ flip32;
      std::memcpy(row + b, &bytes, sizeof bytes);
    }
    from += 16;
    const unsigned flip16 = flip * 0x101U;
    for (; b + 2 <= rowBytes; b += 2, from -= 16) {
      // Bit 15 is the first position of the two bytes.
      const unsigned bits = V::sixteen(from, k % 16) ^ flip16;
      row[b] = static_cast<uint8_t>(bits >> 8);
      row[b + 1] = static_cast<uint8_t>(bits);
    }
    if (b < rowBytes) row[b] = static_cast<uint8_t>((V::sixteen(from, k % 16) ^ flip16) >> 8);
  }
};

struct Workspace {
  uint32_t count = 0;
  uint32_t lanes = 0;
  std::size_t toneStride = 0;
  std::vector<uint8_t> tones;      // kMaxLanes padded lines for SSE2
  std::vector<int16_t> start;      // the two lines before the band, padded
  std::vector<int16_t> lastFour[2];  // per group, alternately: per step, the last four lanes
  std::vector<int16_t> all;          // per step and lane, for a group of fewer lines
  std::vector<uint16_t> dots[2];   // per step in reverse, the dots of 16 lanes each

  void reserve(uint32_t width, uint32_t laneCount) {
    if (width == count && laneCount == lanes) return;
    count = width;
    lanes = laneCount;
    toneStride = static_cast<std::size_t>(2 * kPad) + width;
    tones.assign(kMaxLanes * toneStride, 0);
    start.assign(2 * toneStride, 0);
    const std::size_t errorRows = static_cast<std::size_t>(width) + 6 * laneCount + 16;
    for (std::vector<int16_t>& e : lastFour) e.assign(errorRows * 4, 0);
    all.assign(errorRows * laneCount, 0);
    for (std::vector<uint16_t>& d : dots) d.assign(static_cast<std::size_t>(width) + 3 * laneCount + 160, 0);
  }
  uint8_t* toneLine(uint32_t k) { return tones.data() + k * toneStride + kPad; }
  int16_t* startLine(uint32_t k) { return start.data() + k * toneStride + kPad; }
};

Workspace gWorkspace;

// Whether every pixel the band halftones is 0 and both error lines before it
// hold only zeros.
bool isBlankStart(const GrayBand& band, const std::vector<int32_t>& older, const std::vector<int32_t>& previous) {
  const uint32_t count = band.width;
  const auto zero = [](int32_t e) { return e == 0; };
  if (!std::all_of(older.begin(), older.begin() + count, zero) ||
      !std::all_of(previous.begin(), previous.begin() + count, zero)) {
    return false;
  }
  const std::size_t first = band.mirror ? 0 : band.bytesPerLine - count;
  for (uint32_t k = 0; k < band.lines; ++k) {
    const uint8_t* line = band.gray + k * band.grayStride + first;
    uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      std::memcpy(&word, line + i, sizeof word);
      any |= word;
    }
    for (; i < count; ++i) any |= line[i];
    if (any != 0) return false;
  }
  return true;
}

template <class V>
int diffuseBand(const GrayBand& band, const RowBand& out) {
  using W = Wavefront<V>;
  constexpr uint32_t kLanes = W::kLanes;
  const uint32_t count = band.width;
  Workspace& w = gWorkspace;
  w.reserve(count, kLanes);

  const Roles begin = rolesFor(lpwIndex);
  const auto narrow = [](int32_t e) { return static_cast<int16_t>(e); };
  std::transform(gEDLines[begin.older].begin(), gEDLines[begin.older].begin() + count, w.startLine(0), narrow);
  std::transform(gEDLines[begin.previous].begin(), gEDLines[begin.previous].begin() + count, w.startLine(1), narrow);
  LineAbove above{w.startLine(1), 1};
  LineAbove twoAbove{w.startLine(0), 1};

  constexpr bool kMapsInRegisters = !std::is_empty_v<typename V::ToneMap>;  // else the lines are mapped first
  typename V::ToneMap map{};
  if constexpr (kMapsInRegisters) map = V::toneMap(lut.data());
  GroupLines g{};
  g.count = count;
  g.direction = kMapsInRegisters && band.mirror ? -1 : 1;
  const uint8_t flip = out.negative ? 0xFF : 0x00;
  uint16_t* const dots[2] = {w.dots[0].data(), w.dots[1].data()};
  // Position q of lane k (one of the last four) was made at step q + 3k.
  const auto fourLane = [](const int16_t* lastFour, uint32_t k) {
    return LineAbove{lastFour + static_cast<std::ptrdiff_t>(4 * kSkew * k + (k + 4 - kLanes)), 4};
  };
  const std::size_t last = w.dots[0].size() - 1;
  uint32_t groups = 0;
  for (uint32_t g0 = 0; g0 < band.lines; g0 += kLanes, ++groups) {
    g.lanes = std::min(kLanes, band.lines - g0);
    for (uint32_t k = 0; k < kLanes; ++k) {
      const uint8_t* gray = band.gray + (g0 + std::min(k, g.lanes - 1)) * band.grayStride;
      // Position q is source pixel count - 1 - q.
      const uint8_t* first = band.mirror ? gray + count - 1 : gray + (band.bytesPerLine - count);
      if constexpr (kMapsInRegisters) {
        g.at[k] = first;
      } else {
        uint8_t* to = w.toneLine(k);
        if (k >= g.lanes) {
          std::fill(to, to + count, 0);
        } else if (band.mirror) {
          for (uint32_t q = 0; q < count; ++q) to[q] = lut[*(first - q)];
        } else {
          for (uint32_t q = 0; q < count; ++q) to[q] = lut[first[q]];
        }
        g.at[k] = to;
      }
    }
    // A full group keeps the errors of its last four lanes, which is what
    // the next group and the error lines need; a short one, the last of the
    // band, keeps all.
    const bool full = g.lanes == kLanes;
    int16_t* const lastFour = w.lastFour[groups % 2].data();
    W::diffuse(g, map, above, twoAbove, dots, last, lastFour, full ? nullptr : w.all.data());
    for (uint32_t k = 0; k < g.lanes; ++k) {
      W::packRow(dots, last, k, count, out.rows + (g0 + k) * out.rowStride, flip);
    }
    // Positions beyond the line never print: the steps after a lane's last
    // position may not have been run.
    if (count % 8 != 0) {
      const uint32_t lastByte = (count + 7) / 8 - 1;
      const auto used = static_cast<uint8_t>(bit_mask[count % 8]);
      for (uint32_t k = 0; k < g.lanes; ++k) {
        uint8_t& b = out.rows[(g0 + k) * out.rowStride + lastByte];
        b = static_cast<uint8_t>(((b ^ flip) & used) ^ flip);
      }
    }
    above = fourLane(lastFour, kLanes - 1);
    twoAbove = fourLane(lastFour, kLanes - 2);
  }

  // Leave the error lines as the line-by-line calls would: each of the
  // band's last three lines in the buffer its rotation index wrote.
  const uint32_t kept = std::min(band.lines, 3U);
  for (uint32_t line = band.lines - kept; line < band.lines; ++line) {
    const uint32_t group = line / kLanes;
    const uint32_t k = line % kLanes;
    const int index = static_cast<int>((static_cast<uint32_t>(lpwIndex) + line) % 3);
    int32_t* const to = gEDLines[rolesFor(index).current].data();
    if ((group + 1) * kLanes <= band.lines) {
      V::widenLane(w.lastFour[group % 2].data() + 4 * kSkew * k, k + 4 - kLanes, count, to);
    } else {
      const LineAbove from{w.all.data() + kSkew * k * kLanes + k, static_cast<std::ptrdiff_t>(kLanes)};
      for (uint32_t q = 0; q < count; ++q) to[q] = from[q];
    }
  }
  lpwIndex = static_cast<int>((static_cast<uint32_t>(lpwIndex) + band.lines) % 3);
  return kStatusOk;
}

#if defined(VK208_AVX2_WAVEFRONT)
[[gnu::target("avx2"), gnu::flatten]] int diffuseBandAvx2(const GrayBand& band, const RowBand& out) {
  return diffuseBand<Avx2>(band, out);
}
#endif

#endif  // __SSE2__

}  // namespace

int ditherGrayDiffusionBand(const GrayBand& band, const RowBand& out) {
  const uint32_t count = band.width;
  if (count > ditherCapacity()) {
    // Every line is refused and keeps its cleared row.
    const uint32_t rowBytes = (count + 7) / 8;
    for (uint32_t k = 0; k < band.lines; ++k) {
      std::memset(out.rows + k * out.rowStride, out.negative ? 0xFF : 0x00, rowBytes);
    }
    return band.lines > 0 ? kStatusFailure : kStatusOk;
  }
#if defined(__SSE2__)
  // Narrow lines gain nothing from a wavefront, and their ends overlap.
  constexpr uint32_t kNarrowest = 8;
  if (band.lines == 0 || count < kNarrowest) return ditherGrayBandByLine(band, out, kMethodErrorDiffusion);

  if (band.firstLine == 0) restartPage(nullptr, 1);
  const Roles begin = rolesFor(lpwIndex);
  const auto bounded = [](int32_t e) { return e >= -kErrorBound && e <= kErrorBound; };
  if (!std::all_of(gEDLines[begin.older].begin(), gEDLines[begin.older].begin() + count, bounded) ||
      !std::all_of(gEDLines[begin.previous].begin(), gEDLines[begin.previous].begin() + count, bounded)) {
    // Error lines this diffusion could not have left: only the exact
    // line-by-line arithmetic knows what they give.
    return ditherGrayBandByLine(band, out, kMethodErrorDiffusion);
  }
  if (lut[0] == 0 && isBlankStart(band, gEDLines[begin.older], gEDLines[begin.previous])) {
    // White lines under error lines of zeros stay white and leave zeros:
    // every sum is 0, no position prints.
    const uint32_t rowBytes = (count + 7) / 8;
    for (uint32_t k = 0; k < band.lines; ++k) {
      std::memset(out.rows + k * out.rowStride, out.negative ? 0xFF : 0x00, rowBytes);
    }
    for (uint32_t line = band.lines - std::min(band.lines, 3U); line < band.lines; ++line) {
      const int index = static_cast<int>((static_cast<uint32_t>(lpwIndex) + line) % 3);
      std::fill_n(gEDLines[rolesFor(index).current].begin(), count, 0);
    }
    lpwIndex = static_cast<int>((static_cast<uint32_t>(lpwIndex) + band.lines) % 3);
    return kStatusOk;
  }
  try {
#if defined(VK208_AVX2_WAVEFRONT)
    if (bandPathsUseAvx2()) return diffuseBandAvx2(band, out);
#endif
    return diffuseBand<Sse2>(band, out);
  } catch (const std::bad_alloc&) {
    return ditherGrayBandByLine(band, out, kMethodErrorDiffusion);
  }
#else
  return ditherGrayBandByLine(band, out, kMethodErrorDiffusion);
#endif
}

}  // namespace vk208
