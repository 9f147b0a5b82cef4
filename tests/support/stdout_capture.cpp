/*
 * Redirects descriptor 1 into an anonymous memory file and later hands back the bytes, and writes
 * small PPD files for tests. The constructor keeps a duplicate of the original descriptor; finish
 * puts it back, and the destructor does so if finish was not called.
 */
#include "support/stdout_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace vk208::test {

StdoutCapture::StdoutCapture() {
  // Text buffered before the capture must go to the old destination, not into the sink.
  std::fflush(stdout);
  saved_ = dup(1);
  sink_ = memfd_create("stdout", 0);
  if (saved_ < 0 || sink_ < 0 || dup2(sink_, 1) < 0) throw std::runtime_error("cannot capture stdout");
}

StdoutCapture::~StdoutCapture() {
  if (saved_ >= 0) finish();
}

std::vector<uint8_t> StdoutCapture::finish() {
  std::vector<uint8_t> bytes;
  // A saved_ of -1 marks a finished capture, so a second call returns nothing.
  if (saved_ < 0) return bytes;
  // Flushed while descriptor 1 is still the sink; after the dup2, buffered output would escape the
  // capture.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  saved_ = -1;
  const off_t size = lseek(sink_, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && pread(sink_, bytes.data(), bytes.size(), 0) != size) bytes.clear();
  close(sink_);
  sink_ = -1;
  return bytes;
}

std::string writeTestPpd(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& defaults) {
  const std::string path = dir + "/test.ppd";
  std::ofstream ppd(path);
  ppd << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n"
         "*ModelName: \"Test\"\n*ShortNickName: \"Test\"\n*NickName: \"Test\"\n*PSVersion: \"(3010.000) 0\"\n"
         "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n"
         "*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n";
  for (const auto& [keyword, choice] : defaults) {
    // The pair ("Mode", "Fast") becomes an option group Mode with Fast as both its default and its
    // sole choice.
    ppd << "*OpenUI *" << keyword << ": PickOne\n*Default" << keyword << ": " << choice << "\n*" << keyword << " "
        << choice << ": \"\"\n*CloseUI: *" << keyword << "\n";
  }
  return path;
}

}  // namespace vk208::test
