#include "debug/print_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/fd.h"
#include "base/text.h"
#include "debug/debug_files.h"
#include "debug/debug_mode.h"

namespace vk208 {

namespace {

// The capture file of the debug modes, from createJobDataFile to
// closeJobDataFile.
Fd gCapture;

}  // namespace

int createJobDataFile() {
  if (getDebugMode() < kDebugOn) return 0;
  std::string dir;
  if (copyDebugPath(&dir) != 0) return -1;
  gJOBDATA_NAME = jobStampedName("sendData") + ".prn";
  const std::string path = dir + "/" + gJOBDATA_NAME;
  int fd = -1;
  if (open_logFile2(path.c_str(), &fd, O_RDWR, true, kPrintContentMode) != 0) return -1;
  gCapture.reset(fd);
  return 0;
}

ssize_t writeJobData(int fd, const uint8_t* bytes, std::size_t count) {
  const int mode = getDebugMode();
  if (count == 0) return 0;
  // A capture that cannot be written must not change what the printer gets.
  const bool captured = !gCapture || writeFully(gCapture.get(), bytes, count) >= 0;
  // Withheld from the printer, the capture is the job's only copy: losing
  // it is losing the job.
  if (mode == kDebugNoSend) return captured ? 0 : -1;
  return writeFully(fd, bytes, count);
}

int closeJobDataFile() {
  if (!gCapture) return 0;
  return ::close(gCapture.release());
}

int outputJobData() {
  if (getDebugMode() < kDebugOn) return 0;
  std::string dir;
  if (copyDebugPath(&dir) != 0) return -1;
  const std::string path = dir + "/" + (gJOBDATA_NAME.empty() ? std::string("sendData.prn") : gJOBDATA_NAME);
  return output_File(path.c_str(), STDOUT_FILENO);
}

int copyPDFSpoolFile(int source) {
  if (getDebugMode() < kDebugOn) return -1;
  std::string dir;
  if (copyDebugPath(&dir) != 0) return -1;
  const std::string path = joined({dir, "/", jobStampedName("cgSpoolDat"), ".pdf"});
  int fd = -1;
  if (open_logFile2(path.c_str(), &fd, O_RDWR, true, kPrintContentMode) != 0) return -1;
  Fd copy{fd};
  if (copy_FileFd(source, copy.get()) != 0) return -1;
  (void)::lseek(source, 0, SEEK_SET);
  (void)::lseek(copy.get(), 0, SEEK_SET);
  return copy.release();
}

}  // namespace vk208
