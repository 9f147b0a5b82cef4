// Fuzz target: the job options argument and the PPD text. The input is the
// options text up to its first NUL byte and the PPD file's content after it
// (an input without a NUL is options only, with no PPD at all). Every job
// setting is built from them as InitContextData builds it, the job setup
// sequence is sent for a page of the printer's width, and the parsed PPD is
// dumped as the debug modes dump it; all output goes to /dev/null.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command/framing.h"
#include "command/job_setup.h"
#include "debug/debug_mode.h"
#include "debug/ppd_dump.h"
#include "filter/job_commands.h"
#include "filter/job_settings.h"
#include "fuzz/fuzz_support.h"

namespace {

int gNull = -1;
std::string gPpdPath;

cups_page_header2_t letterHeader() {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.cupsWidth = h.cupsBytesPerLine = 2480;
  h.cupsHeight = 3300;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
  h.cupsColorSpace = CUPS_CSPACE_K;
  return h;
}

// A job that sets everything up and sends its setup, as the first page does.
void buildJob(char* options) {
  std::string program = "rastertovk208", jobId = "1", user = "u", title = "t", copies = "1";
  char* argv[] = {program.data(), jobId.data(), user.data(), title.data(), copies.data(), options, nullptr};
  vk208::JobCxtHolder jobCxt;
  if (vk208::InitContextData(6, argv, -1, &jobCxt) != vk208::kStatusOk) return;
  int halftone = 0, formFeed = 0, paperFeed = 0;
  uint8_t on = 0;
  (void)vk208::jobCxtGetHalftone(jobCxt.get(), &halftone);
  (void)vk208::jobCxtGetFormFeed(jobCxt.get(), &formFeed);
  (void)vk208::jobCxtGetPaperFeed(jobCxt.get(), &paperFeed);
  (void)vk208::jobCxtGetReversal(jobCxt.get(), &on);
  (void)vk208::jobCxtGetMirror(jobCxt.get(), &on);
  (void)vk208::cmdJobStart(jobCxt.get(), letterHeader());
  vk208::TermContextData(&jobCxt);
}

void dumpPpd() {
  vk208::PpdHandle ppd(ppdOpenFile(gPpdPath.c_str()));
  (void)vk208::out_fd_ppdInfomation(gNull, ppd.get());
}

std::size_t heapInUse() { return __sanitizer_get_current_allocated_bytes(); }

// libcups leaks the earlier strings of a keyword that a PPD gives twice, so
// the leak check ignores what ppdOpenFile leaks (lsan.supp). What the
// project's code keeps must not exceed what opening and closing the same PPD
// keeps by itself. libcups also fills caches of its own on the first pass
// through some of its paths, so only what a second run keeps as well counts.
template <typename Step>
void checkKeepsNoMoreThanLibcups(const char* what, std::size_t libcupsKeeps, Step step) {
  for (int attempt = 0;; ++attempt) {
    const std::size_t before = heapInUse();
    step();
    const std::size_t after = heapInUse();
    if (after <= before || after - before <= libcupsKeeps) return;
    if (attempt == 1) {
      std::fprintf(stderr, "==fuzz== %s kept %zu heap bytes, ppdOpenFile and ppdClose alone %zu\n", what,
                   after - before, libcupsKeeps);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPpdPath = vk208::fuzz::setUpQuietFilter() + "/fuzz.ppd";
  std::atexit([] { ::unlink(gPpdPath.c_str()); });
  gNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (gNull < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vk208::resetStandardOutputStateForTesting();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::string options(reinterpret_cast<const char*>(data), nul != nullptr ? static_cast<std::size_t>(nul - data) : size);
  if (nul == nullptr) {
    ::unsetenv("PPD");
    buildJob(options.data());
    return 0;
  }

  const int fd = ::open(gPpdPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const std::size_t ppdOffset = static_cast<std::size_t>(nul - data) + 1;
  vk208::fuzz::writeAllOrAbort(fd, data + ppdOffset, size - ppdOffset);
  ::close(fd);
  ::setenv("PPD", gPpdPath.c_str(), 1);

  std::size_t libcupsKeeps = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t before = heapInUse();
    ppdClose(ppdOpenFile(gPpdPath.c_str()));
    const std::size_t after = heapInUse();
    libcupsKeeps = after > before ? after - before : 0;
  }
  checkKeepsNoMoreThanLibcups("the job settings", libcupsKeeps, [&] { buildJob(options.data()); });
  checkKeepsNoMoreThanLibcups("the PPD dump", libcupsKeeps, dumpPpd);
  return 0;
}
