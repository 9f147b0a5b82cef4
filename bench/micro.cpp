// vk208-microbench: Google Benchmark microbenchmarks for profiling, per line
// of 2480 dots: the three halftoners line by line (ditherGray2) and over a
// band (ditherGrayBand), and the row encoder on photo-like and text-like
// rows. Commands go to /dev/null. Items processed are pixels, so the rates
// read as pixels per second.
//
//   vk208-microbench [--benchmark_filter=REGEX] [other Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/inputs.h"
#include "filter/band_encoder.h"
#include "halftone/dither.h"
#include "halftone/error_diffusion.h"

namespace vk208::bench {
namespace {

constexpr uint32_t kWidth = 2480;
constexpr uint32_t kRowBytes = (kWidth + 7) / 8;
constexpr uint32_t kBand = 512;

struct Page {
  std::vector<uint8_t> gray;  // kBand lines of kWidth bytes
};

const Page& pageOf(Content content) {
  static Page pages[7];
  Page& page = pages[static_cast<int>(content)];
  if (page.gray.empty()) {
    const PageSpec spec{content, kWidth, 3300, 0, 300, 7};
    page.gray.resize(static_cast<std::size_t>(kBand) * kWidth);
    for (uint32_t y = 0; y < kBand; ++y) {
      // Lines from the middle of the page, where text has its glyphs.
      renderLine(spec, 1000 + y, std::span<uint8_t>(page.gray.data() + static_cast<std::size_t>(y) * kWidth, kWidth));
    }
  }
  return page;
}

void ensureDither() {
  if (ditherCapacity() < kWidth) initDither(kWidth);
}

// ditherGray2 on one line at a time, as the band encoder used to call it:
// each line copied (the error diffusion rewrites its source) into a cleared row.
void lineByLine(benchmark::State& state, int16_t method, Content content) {
  ensureDither();
  const Page& page = pageOf(content);
  std::vector<uint8_t> line(kWidth);
  std::vector<uint8_t> row(kRowBytes);
  uint32_t y = 0;
  for (auto _ : state) {
    const uint8_t* gray = page.gray.data() + static_cast<std::size_t>(y % kBand) * kWidth;
    std::copy(gray, gray + kWidth, line.begin());
    std::fill(row.begin(), row.end(), 0);
    ditherGray2(line.data(), row.data(), y, 0, kWidth, method, 1, nullptr);
    benchmark::DoNotOptimize(row.data());
    ++y;
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}

// ditherGrayBand over whole bands of 512 lines; reported per line.
void band(benchmark::State& state, int16_t method, Content content, bool mirror) {
  ensureDither();
  const Page& page = pageOf(content);
  std::vector<uint8_t> rows(static_cast<std::size_t>(kBand) * kRowBytes);
  uint32_t first = 0;
  for (auto _ : state) {
    const GrayBand grayBand{page.gray.data(), kWidth, kWidth, kWidth, kBand, first, mirror};
    ditherGrayBand(grayBand, RowBand{rows.data(), kRowBytes, false}, method);
    benchmark::DoNotOptimize(rows.data());
    first += kBand;
  }
  state.SetItemsProcessed(state.iterations() * kBand * kWidth);
  state.counters["ns/line"] = benchmark::Counter(static_cast<double>(state.iterations() * kBand),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ditherGrayBand on runs of 64 lines whose gray is still in the cache, as
// the band encoder calls it while reading; reported per line. The _sse2
// variants keep the band paths to SSE2, as on processors without AVX2.
void run64(benchmark::State& state, int16_t method, Content content, bool sse2Only = false) {
  constexpr uint32_t kRun = 64;
  ensureDither();
  limitBandPathsToSse2(sse2Only);
  const Page& page = pageOf(content);
  std::vector<uint8_t> rows(static_cast<std::size_t>(kRun) * kRowBytes);
  uint32_t first = 0;
  for (auto _ : state) {
    const GrayBand grayBand{page.gray.data(), kWidth, kWidth, kWidth, kRun, first, false};
    ditherGrayBand(grayBand, RowBand{rows.data(), kRowBytes, false}, method);
    benchmark::DoNotOptimize(rows.data());
    first += kRun;
  }
  limitBandPathsToSse2(false);
  state.SetItemsProcessed(state.iterations() * kRun * kWidth);
  state.counters["ns/line"] = benchmark::Counter(static_cast<double>(state.iterations() * kRun),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// encodeRow on the rows a halftoner made of the content, to /dev/null.
void encoder(benchmark::State& state, int16_t method, Content content) {
  ensureDither();
  const Page& page = pageOf(content);
  std::vector<uint8_t> rows(static_cast<std::size_t>(kBand) * kRowBytes);
  ditherGrayBand(GrayBand{page.gray.data(), kWidth, kWidth, kWidth, kBand, 0, false}, RowBand{rows.data(), kRowBytes, false},
                 method);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  ::dup2(null, STDOUT_FILENO);
  JobCxt cxt;
  RowEncoderState encoderState;
  uint32_t y = 0;
  for (auto _ : state) {
    const uint8_t* row = rows.data() + static_cast<std::size_t>(y % kBand) * kRowBytes;
    encodeRow(&cxt, encoderState, std::span<const uint8_t>(row, kRowBytes), y + 1);
    ++encoderState.pendingAdvance;
    ++y;
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null);
  state.SetItemsProcessed(state.iterations() * kWidth);
}

BENCHMARK_CAPTURE(lineByLine, threshold_photo, kMethodThreshold, Content::kPhoto);
BENCHMARK_CAPTURE(lineByLine, dither_photo, kMethodOrderedDither, Content::kPhoto);
BENCHMARK_CAPTURE(lineByLine, diffusion_photo, kMethodErrorDiffusion, Content::kPhoto);
BENCHMARK_CAPTURE(band, threshold_photo, kMethodThreshold, Content::kPhoto, false);
BENCHMARK_CAPTURE(band, threshold_photo_mirror, kMethodThreshold, Content::kPhoto, true);
BENCHMARK_CAPTURE(band, dither_photo, kMethodOrderedDither, Content::kPhoto, false);
BENCHMARK_CAPTURE(band, diffusion_photo, kMethodErrorDiffusion, Content::kPhoto, false);
BENCHMARK_CAPTURE(band, diffusion_photo_mirror, kMethodErrorDiffusion, Content::kPhoto, true);
BENCHMARK_CAPTURE(band, diffusion_text, kMethodErrorDiffusion, Content::kText, false);
BENCHMARK_CAPTURE(run64, threshold_photo, kMethodThreshold, Content::kPhoto);
BENCHMARK_CAPTURE(run64, dither_photo, kMethodOrderedDither, Content::kPhoto);
BENCHMARK_CAPTURE(run64, diffusion_photo, kMethodErrorDiffusion, Content::kPhoto);
BENCHMARK_CAPTURE(run64, threshold_photo_sse2, kMethodThreshold, Content::kPhoto, true);
BENCHMARK_CAPTURE(run64, diffusion_photo_sse2, kMethodErrorDiffusion, Content::kPhoto, true);
BENCHMARK_CAPTURE(encoder, threshold_photo, kMethodThreshold, Content::kPhoto);
BENCHMARK_CAPTURE(encoder, diffusion_photo, kMethodErrorDiffusion, Content::kPhoto);
BENCHMARK_CAPTURE(encoder, diffusion_text, kMethodErrorDiffusion, Content::kText);

}  // namespace
}  // namespace vk208::bench

BENCHMARK_MAIN();
