// Captures what in-process code writes to descriptor 1, where every printer
// command goes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vk208::test {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Restores descriptor 1 and returns everything written since construction.
  std::vector<uint8_t> finish();

 private:
  int saved_ = -1;
  int sink_ = -1;
};

// A minimal PPD with the printer's options, their defaults given as
// "Keyword=Choice" pairs, written to a private file.
std::string writeTestPpd(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& defaults);

}  // namespace vk208::test
