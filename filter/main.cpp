// rastertovk208: CUPS filter from 8-bit gray CUPS raster to the printer's
// command stream.
//
//   rastertovk208 job-id user title copies options [file]
//
// The raster comes from the file or standard input, the commands go to
// standard output, the PPD is named by $PPD.
#include <csignal>

#include "base/cancel.h"
#include "filter/driver.h"

int main(int argc, char** argv, char** envp) {
  // A printer that goes away must show as a write error, not kill the job
  // silently.
  std::signal(SIGPIPE, SIG_IGN);
  vk208::installCancelHandler();
  return vk208::runFilter(argc, argv, envp);
}
