// Runs the real filter binary as CUPS would: arguments, environment, raster
// on standard input or in a named file; by default inside the sandbox (a
// private mount namespace with fresh /var/tmp and /Users/Shared), so a test
// may switch diagnostics on without touching the machine's own directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk208::test {

// A private directory, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct FilterInvocation {
  std::string jobId = "42";
  std::string options;                   // argv[5]
  std::vector<uint8_t> input;            // the raster
  bool inputAsFile = false;              // argv[6] names a file holding input
  bool inputOnPipe = false;              // standard input is a pipe, as under CUPS (else a file)
  std::optional<std::vector<std::string>> argvOverride;  // full argv after argv[0]
  std::vector<std::string> env;          // NAME=value, the whole environment but PATH
  bool sandbox = true;
  std::string setup;                     // shell run in the sandbox first
  std::string exportDir;                 // where the sandbox's /var/tmp/vk208 and /Users/Shared are copied
  std::string sandboxSize;               // size of the sandbox's /var/tmp, e.g. "64k"
  bool closeStdout = false;              // start with standard output closed
  std::string stdoutPath;                // write standard output here instead (then not read back)
  int timeoutSeconds = 120;
};

struct FilterRun {
  int status = -1;  // exit status; 128+n for signal n; -1 when it could not run
  std::vector<uint8_t> out;
  std::string err;
  double seconds = 0;
  long maxRssKiB = 0;
};

FilterRun runFilterBinary(const FilterInvocation& invocation);

// Why the sandbox cannot be set up here (it needs root or user namespaces,
// which a package build chroot may lack), or empty when it can. Tests that
// run the filter in the sandbox skip on a reason:
//   if (const std::string why = sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
std::string sandboxUnavailable();

// The null-terminated char* array of words for exec; the words must outlive it.
std::vector<char*> execArray(std::vector<std::string>& words);
// The environment a filter run gets: the given entries plus the caller's PATH.
std::vector<std::string> withPath(std::vector<std::string> env);

// Shell-quotes one word.
std::string shellQuote(const std::string& word);

std::vector<uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path);
// The names of the entries of a directory, in no particular order.
std::vector<std::string> filesIn(const std::string& dir);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vk208::test
