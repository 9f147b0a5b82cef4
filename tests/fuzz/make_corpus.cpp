// Writes the seed corpus of the fuzz targets into <dir>/<target>/:
//
//   make_corpus <dir> <ppd>
//
// raster_job: rasters of every shape the filter meets, written by libcups
// (compressed, uncompressed, PWG and Apple flavours; several pages; padded
// lines; headers the filter refuses; a stream cut inside a page), each
// ending with the byte that picks the job options. stream_decoder: the
// printer streams the filter makes of those rasters. job_options: option
// texts, alone and followed by a NUL and a PPD.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command/framing.h"
#include "debug/debug_mode.h"
#include "filter/band_encoder.h"
#include "filter/driver.h"
#include "support/raster_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Page = vk208::test::TestPage;
using vk208::test::grayPage;

// The size comes from seeking to the end, which leaves the file position there, so the read uses
// pread at offset 0. A short read gives an empty result rather than a partly filled one.
Bytes readAll(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  Bytes bytes(static_cast<std::size_t>(size));
  if (size > 0 && ::pread(fd, bytes.data(), bytes.size(), 0) != size) bytes.clear();
  return bytes;
}

Bytes raster(const std::vector<Page>& pages, cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED) {
  return vk208::test::writeRaster(pages, mode);
}

// The printer stream of a job over the raster, as the filter prints it.
Bytes streamOf(const Bytes& rasterBytes, const char* options) {
  const int in = ::memfd_create("in", 0);
  if (::write(in, rasterBytes.data(), rasterBytes.size()) != static_cast<ssize_t>(rasterBytes.size())) return {};
  ::lseek(in, 0, SEEK_SET);
  const int sink = ::memfd_create("out", 0);
  // Text that stdio still buffers must leave before descriptor 1 changes, or it would end up in
  // the captured stream.
  std::fflush(stdout);
  // The duplicate keeps the real standard output open while the sink takes its place, so it can be
  // put back after the job.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(sink, STDOUT_FILENO);
  // All the seeds run in this one process, so the band encoder and the output state are reset
  // before each job; otherwise a stream could depend on the seed before it.
  vk208::resetBandEncoder();
  vk208::resetStandardOutputStateForTesting();
  std::string program = "rastertovk208", jobId = "1", user = "u", title = "t", copies = "1", opts = options;
  char* argv[] = {program.data(), jobId.data(), user.data(), title.data(), copies.data(), opts.data(), nullptr};
  vk208::JobCxtHolder jobCxt;
  if (vk208::InitContextData(6, argv, in, &jobCxt) == vk208::kStatusOk) (void)vk208::runJob(jobCxt.get());
  vk208::TermContextData(&jobCxt);
  // Flushed while descriptor 1 is still the sink, so buffered output of the job counts as part of
  // its stream.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  Bytes out = readAll(sink);
  ::close(sink);
  ::close(in);
  return out;
}

void save(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The byte goes last because rasterJobOptions reads the input's final byte, modulo the 8 option
// sets: 5 picks "ZpFormFeedMode=No ZpPaperFeed=4". The vector is taken by value, so the seed's own
// raster stays without it for streamOf.
Bytes withOptionByte(Bytes bytes, uint8_t choice) {
  bytes.push_back(choice);
  return bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s corpus-dir ppd\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::string scratch = "/tmp/vk208-corpus.XXXXXX";
  // mkdtemp writes the final name over the X characters, so the string must be writable and is
  // only usable as a path afterwards.
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  vk208::resetDebugModeForTesting(scratch);
  ::unsetenv("PPD");

  // The sum wraps at 256, which gives ramps with sharp edges: x 60, y 6 gives 210, while x 100, y
  // 0 gives 300 & 0xFF = 44.
  const auto gradient = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 3 + y * 5) & 0xFF); };
  const auto dots = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(((x / 9 + y) % 7) == 0 ? 255 : 0); };
  // Columns 101 to 139 and 301 onwards are 255, so a line starts blank and has a second blank
  // stretch from 140 to 300.
  const auto margins = [](uint32_t x, uint32_t) { return static_cast<uint8_t>((x > 100 && x < 140) || x > 300 ? 255 : 0); };

  // 60 pixels in lines of 64 bytes. The gradient runs on into the four padding bytes (x 60, y 0
  // gives 180), so padding taken for pixels would show up in the print.
  Page padded = grayPage(60, 6, gradient);
  padded.header.cupsBytesPerLine = 64;
  padded.pixels.clear();
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 64; ++x) padded.pixels.push_back(gradient(x, y));
  }
  // 64 pixels of one bit take 8 bytes a line, so the header and the buffer, cut to 8 * 4 bytes,
  // agree and only the depth is unusual.
  Page oneBit = grayPage(64, 4, gradient);
  oneBit.header.cupsBitsPerColor = oneBit.header.cupsBitsPerPixel = 1;
  oneBit.header.cupsBytesPerLine = 8;
  oneBit.pixels.resize(8 * 4);
  Page deep = grayPage(32, 4, gradient);
  deep.header.cupsBitsPerColor = deep.header.cupsBitsPerPixel = 16;
  deep.header.cupsBytesPerLine = 64;
  deep.pixels.resize(64 * 4);
  Page lowRes = grayPage(200, 8, dots);
  lowRes.header.HWResolution[0] = lowRes.header.HWResolution[1] = 203;

  // 24 pages of one line each, with widths from 16 to 39, so the width changes at every page.
  std::vector<Page> tiny;
  for (uint32_t k = 0; k < 24; ++k) tiny.push_back(grayPage(16 + k, 1, dots));

  struct Seed {
    const char* name;
    Bytes raster;
    // Picks the option set when the raster is fuzzed; streamOptions is the text used to make the
    // printer stream. They are separate and may differ: gray_apple has 3 here but an empty text.
    uint8_t options;
    const char* streamOptions;
  };
  Bytes cut = raster({grayPage(64, 20, dots)}, CUPS_RASTER_WRITE);
  // The raster is uncompressed, so bytes at its end are pixels. Of 20 lines of 64 bytes this drops
  // seven and 5 bytes more, which leaves 12 full lines and 59 bytes of the next.
  cut.resize(cut.size() - 64 * 7 - 5);
  const std::vector<Seed> seeds = {
      {"no_pages", raster({}), 0, ""},
      {"gray_compressed", raster({grayPage(64, 8, gradient)}), 0, ""},
      {"gray_uncompressed", raster({grayPage(64, 8, gradient)}, CUPS_RASTER_WRITE), 1, "ZpHalftonePattern=ZpBinary"},
      {"gray_pwg", raster({grayPage(72, 6, gradient)}, CUPS_RASTER_WRITE_PWG), 2, "ZpHalftonePattern=ZpDither ZpMirror=ON"},
      {"gray_apple", raster({grayPage(72, 6, gradient)}, CUPS_RASTER_WRITE_APPLE), 3, ""},
      {"margins_and_gaps", raster({grayPage(400, 12, margins)}), 1, "ZpHalftonePattern=ZpBinary"},
      {"two_pages_two_resolutions", raster({grayPage(120, 10, dots), lowRes}), 5, "ZpFormFeedMode=No ZpPaperFeed=4"},
      {"padded_lines", raster({padded}), 4, "ZpHalftonePattern=ZpBinary ZpReversal=ON ZpMirror=ON"},
      {"letter_width", raster({grayPage(2480, 6, gradient)}), 3, "ZpHalftonePattern=ZpErrorDiffusion ZpReversal=ON"},
      {"widest", raster({grayPage(8192, 3, dots)}), 1, "ZpHalftonePattern=ZpBinary"},
      {"one_line_pages", raster(tiny), 6, "media=ContinuousLetter ZpPaperFeed=2 ZpHalftonePattern=ZpDither"},
      {"one_bit_refused", raster({grayPage(64, 2, dots), oneBit}), 1, "ZpHalftonePattern=ZpBinary"},
      {"sixteen_bit_refused", raster({deep}), 0, ""},
      {"cut_inside_a_page", cut, 7, "media=A4 ZpDensity=10 ZpMedia=Enable ZpPerforated=ON"},
  };

  // save opens files but makes no directories, so these must exist first. Existing ones are
  // accepted, and missing parents are created.
  std::filesystem::create_directories(dir / "raster_job");
  std::filesystem::create_directories(dir / "stream_decoder");
  std::filesystem::create_directories(dir / "job_options");
  for (const Seed& s : seeds) {
    save(dir / "raster_job" / s.name, withOptionByte(s.raster, s.options));
    save(dir / "stream_decoder" / s.name, streamOf(s.raster, s.streamOptions));
  }
  // Streams the filter never makes but the decoder reads: a roll length,
  // the ESC i a tail, and streams cut inside a command and its data.
  const Bytes letter = streamOf(raster({grayPage(64, 8, dots)}), "ZpHalftonePattern=ZpBinary");
  save(dir / "stream_decoder" / "roll_and_escp",
       Bytes{0x1B, 0x40, 0x1B, 0x7E, 0x77, 0x08, 0x00, 0x1B, 0x7E, 0x6C, 0xFF, 0xFF, 0x1B, 0x7E, 0x24, 0x10, 0x00,
             0x1B, 0x7E, 0x2A, 0x02, 0x00, 0xF0, 0x0F, 0x1B, 0x7E, 0x4A, 0x03, 0x1B, 0x7E, 0x2A, 0x01, 0x00, 0x81,
             0x1B, 0x7E, 0x0C, 0x1B, 0x69, 0x61, 0x00});
  save(dir / "stream_decoder" / "cut_in_raster_data", Bytes(letter.begin(), letter.end() - 6));
  // The range needs a letter of at least 733 bytes, just as the one above needs at least 6.
  save(dir / "stream_decoder" / "cut_in_command", Bytes(letter.begin(), letter.begin() + 733));

  std::ifstream ppdFile(argv[2], std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const Bytes ppd((std::istreambuf_iterator<char>(ppdFile)), std::istreambuf_iterator<char>());
  const auto withPpd = [&](const std::string& options, const Bytes& ppdText) {
    Bytes b = text(options);
    // The NUL is what separates options from PPD, so empty options still give a leading NUL and
    // the job_options target reads the rest as a PPD.
    b.push_back(0);
    b.insert(b.end(), ppdText.begin(), ppdText.end());
    return b;
  };
  // Defaults a real PPD would not carry: a density of 20 digits, beyond 64 bits, a negative feed,
  // a huge custom length and a blank pattern.
  const Bytes absurd = text(
      "*PPD-Adobe: \"4.3\"\n*OpenUI *ZpDensity: PickOne\n*DefaultZpDensity: 99999999999999999999\n"
      "*ZpDensity 5: \"\"\n*CloseUI: *ZpDensity\n*OpenUI *ZpPaperFeed: PickOne\n*DefaultZpPaperFeed: -7\n"
      "*CloseUI: *ZpPaperFeed\n*OpenUI *PageSize: PickOne\n*DefaultPageSize: Custom.1x99999in\n"
      "*CloseUI: *PageSize\n*OpenUI *ZpHalftonePattern: PickOne\n*DefaultZpHalftonePattern: \n"
      "*CloseUI: *ZpHalftonePattern\n");
  save(dir / "job_options" / "ppd_defaults", withPpd("", ppd));
  save(dir / "job_options" / "ppd_and_options",
       withPpd("media=Roll80 ZpDensity=3 ZpHalftonePattern=ZpDither ZpReversal=ON ZpPaperFeed=2", ppd));
  save(dir / "job_options" / "absurd_defaults", withPpd("", absurd));
  // No NUL is added here, so the target unsets PPD and the job is built from the options alone.
  save(dir / "job_options" / "options_only",
       text("media=Custom.4x6in ZpPaperSizeType=ZpCustomSize ZpFormFeedMode=No ZpPaperFeed=3 ZpMirror=ON"));
  save(dir / "job_options" / "quoted_options",
       text("title='a b' ZpMedia=\"Enable\" {ZpPerforated=ON} job-password=secret noZpMirror Zp=="));
  save(dir / "job_options" / "continuous", text("media=ContinuousLetter ZpDensity=10 ZpHalftonePattern=ZpBinary"));
  std::filesystem::remove_all(scratch);
  return 0;
}
