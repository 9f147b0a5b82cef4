// Helpers of the end-to-end tests that drive the real CUPS components
// (cupsfilter, cupsd, lp, lpadmin) with the driver: running a program with a
// bounded time, a server bin that holds the system's filters plus ours, CUPS
// raster files read back, and the dots the filter must place for a raster,
// computed with the project's own halftoning.
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command/stream_render.h"
#include "support/run_filter.h"

namespace vk208::test::cups {

std::string sourcePath(const std::string& relative);
std::string ppdPath();
std::string docPath(const std::string& name);
std::string previewPath();

using test::readText;
void writeText(const std::string& path, const std::string& text, mode_t mode = 0644);
// The last `lines` lines of a text (all of it when it has fewer).
std::string lastLines(const std::string& text, std::size_t lines);

// A loopback port nobody listens on at the moment of asking.
int freeLoopbackPort();

// Starts a server, argv[0] looked up on PATH, in a process group of its own
// (so that stopping it reaches what it started), standard input from
// /dev/null, standard output and error appended to logPath. Returns its pid,
// or -1 with the reason in *why.
pid_t spawnServer(std::vector<std::string> argv, char* const* envp, const std::string& logPath, std::string* why);

struct ProgramRun {
  int status = -1;  // exit status; 124 when the time ran out; -1 when it could not start
  std::string out;  // standard output, unless it went to a file
  std::string err;
};

// Runs argv under timeout(1) with standard input from /dev/null, standard
// output into stdoutPath (or captured), standard error captured; the captures
// go through files in workDir. extraEnv entries (NAME=value) replace or add
// to the environment.
ProgramRun runProgram(const std::string& workDir, const std::vector<std::string>& argv, int timeoutSeconds,
                      const std::string& stdoutPath = {}, const std::vector<std::string>& extraEnv = {});

bool onPath(const std::string& program);

// A directory of this machine's CUPS, asked of cups-config (--serverbin,
// --datadir), or the Debian default when cups-config does not answer.
std::string cupsDirectory(const std::string& option, const std::string& fallback);
std::string systemServerBin();
std::string systemDataDir();

// What is missing to run the CUPS filter chain, or empty when nothing is.
// The chain runs our filter, so it runs in the sandbox (a private mount
// namespace), which needs root or user namespaces.
std::string missingChainComponent();

// A server bin at dir: every filter of the system's, plus ours as
// filter/rastertovk208 (the file given, copied), and the system's other
// program directories. The directories are root's and 0755 and the filter
// 0755, as cupsd insists when it runs as root.
void makeServerBin(const std::string& dir, const std::string& ourFilter);

struct RasterPage {
  cups_page_header2_t header;
  std::vector<uint8_t> pixels;  // cupsHeight lines of cupsBytesPerLine bytes
};

// The pages of a CUPS raster file; none when it cannot be read.
std::vector<RasterPage> readRasterFile(const std::string& path);

// The packed rows (cupsWidth dots each, (cupsWidth + 7) / 8 bytes) that the
// filter must send for a raster page: every gray line reversed unless mirror
// printing is on, halftoned with ditherGray2 (line number within the page,
// bit offset 0, tone switch on, no tone table), inverted for negative
// printing. With mirror off the dot order of a row is the raster's order.
std::vector<uint8_t> expectedDots(const RasterPage& page, int16_t method, bool mirror, bool negative);

bool bitAt(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t x, uint32_t y);

// The last row of packed rows that holds a dot; 0 when none does.
uint32_t lastDotRow(const std::vector<uint8_t>& rows, uint32_t width);

// Empty when the rendered page shows exactly the expected dots of a
// width x height raster; otherwise where they first differ and how often.
std::string compareDots(const RenderedPage& page, const std::vector<uint8_t>& expected, uint32_t width,
                        uint32_t height);

}  // namespace vk208::test::cups
