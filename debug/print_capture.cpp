#include "debug/print_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/text.h"
#include "debug/debug_files.h"
#include "debug/debug_mode.h"

namespace vk208 {

bool gIsOpenPrnDatFile = false;
int gPrnDatFileFd = -1;

int createJobDataFile() {
  if (getDebugMode() < kDebugOn) return 0;
  std::string dir;
  if (copyDebugPath(&dir) != 0) return -1;
  gJOBDATA_NAME = jobStampedName("sendData") + ".prn";
  const std::string path = dir + "/" + gJOBDATA_NAME;
  int fd = -1;
  if (open_logFile2(path.c_str(), &fd, O_RDWR, true, kPrintContentMode) != 0) return -1;
  gIsOpenPrnDatFile = true;
  gPrnDatFileFd = fd;
  return 0;
}

ssize_t writeJobData(int fd, const uint8_t* bytes, std::size_t count) {
  const int mode = getDebugMode();
  if (count == 0) return 0;
  // A capture that cannot be written must not change what the printer gets.
  const bool captured = !gIsOpenPrnDatFile || writeFully(gPrnDatFileFd, bytes, count) >= 0;
  // Withheld from the printer, the capture is the job's only copy: losing
  // it is losing the job.
  if (mode == kDebugNoSend) return captured ? 0 : -1;
  return writeFully(fd, bytes, count);
}

int closeJobDataFile() {
  if (!gIsOpenPrnDatFile) return 0;
  gIsOpenPrnDatFile = false;
  return ::close(gPrnDatFileFd);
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
  if (copy_FileFd(source, fd) != 0) {
    close_logFile(fd);
    return -1;
  }
  (void)::lseek(source, 0, SEEK_SET);
  (void)::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace vk208
