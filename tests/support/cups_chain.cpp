/*
 * Runs outside programs for the tests, sets up the files they need and works out which dots a
 * print must show. spawnServer leaves its process running for the caller to stop, while runProgram
 * waits for the end and hands back status and output; the CUPS directory lookup and the sandbox
 * probe are built on runProgram. For a dot check, readRasterFile loads the pages, expectedDots
 * halftones one of them into packed rows, and compareDots holds those rows against a rendered
 * page. A packed row starts on a byte boundary, with its leftmost dot in the high bit.
 */
#include "support/cups_chain.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/cups_handles.h"
#include "halftone/dither.h"

extern char** environ;

namespace vk208::test::cups {

std::string sourcePath(const std::string& relative) { return std::string(VK208_SOURCE_DIR) + "/" + relative; }
std::string ppdPath() { return sourcePath("ppd/vk208.ppd"); }
std::string docPath(const std::string& name) { return sourcePath("tests/fixtures/docs/" + name); }
std::string previewPath() { return std::string(VK208_BINARY_DIR) + "/tools/vk208-preview"; }

void writeText(const std::string& path, const std::string& text, mode_t mode) {
  {
    // The inner block closes the stream, so the text is on file before chmod. chmod then gives
    // exactly the asked mode, which the umask could otherwise narrow, and also applies it to a
    // file that existed before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

std::string lastLines(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  // Runs lines + 1 times because the first newline found is the one that ends the text. For
  // "a\nb\nc\n" and one line, at goes from 6 to 5 to 3 and the result is "\nc\n", leading newline
  // included. The test at > 0 keeps at - 1 from wrapping.
  for (std::size_t n = 0; n <= lines && at > 0; ++n) {
    const std::size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text;
    at = nl;
  }
  return text.substr(at);
}

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = -1;
  // The port in addr is still 0, which makes the kernel pick a free one; getsockname then reads
  // which. Closing the socket releases it for the server, so nothing reserves the port after the
  // return.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

pid_t spawnServer(std::vector<std::string> argv, char* const* envp, const std::string& logPath, std::string* why) {
  std::vector<char*> argPtrs;
  // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn has
  // returned.
  for (std::string& a : argv) argPtrs.push_back(a.data());
  argPtrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Appends without truncating, so older text stays in the log; AppServer::start empties it first,
  // since it looks for its ready line there.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the opening of standard output, because the actions run in the order they were
  // added.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose number is the child's pid. AppServer::stop relies on that when
  // it signals -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argPtrs[0], &actions, &attributes, argPtrs.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned == 0) return pid;
  // posix_spawnp returns the error number itself, so the message is made from its result and not
  // from errno.
  if (why != nullptr) *why = "cannot start " + argv[0] + ": " + std::strerror(spawned);
  return -1;
}

ProgramRun runProgram(const std::string& workDir, const std::vector<std::string>& argv, int timeoutSeconds,
                      const std::string& stdoutPath, const std::vector<std::string>& extraEnv) {
  static int serial = 0;
  // The pid and the counter keep the capture files of separate processes and successive calls
  // apart when they share workDir.
  const std::string tag = workDir + "/.run" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
  const std::string outPath = stdoutPath.empty() ? tag + ".out" : stdoutPath;
  const std::string errPath = tag + ".err";
  // timeout sends SIGTERM after timeoutSeconds and SIGKILL 5 seconds later if the program is still
  // there.
  std::vector<std::string> args = {"timeout", "-k", "5", std::to_string(timeoutSeconds)};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> argPtrs;
  for (std::string& a : args) argPtrs.push_back(a.data());
  argPtrs.push_back(nullptr);

  // Keyed by name so that each variable is passed once: an extraEnv entry "LANG=C" takes the place
  // of an inherited "LANG=de_DE" instead of standing beside it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    env[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extraEnv) env[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> envStrings;
  for (const auto& [name, entry] : env) envStrings.push_back(entry);
  // Taken only once envStrings is complete, as its growth could move the strings and leave the
  // pointers dangling.
  std::vector<char*> envPtrs;
  for (std::string& e : envStrings) envPtrs.push_back(e.data());
  envPtrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ProgramRun run;
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // Reached when timeout itself cannot start, with status still -1. If timeout starts but does not
  // find argv[0], it exits with 127.
  if (spawned != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported the way a shell does it: SIGKILL gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (stdoutPath.empty()) run.out = readText(outPath);
  run.err = readText(errPath);
  std::error_code ignored;
  // Only the captures are removed; a file at stdoutPath is left for the caller. With stdoutPath
  // given there is no .out file, and the error code absorbs that.
  std::filesystem::remove(tag + ".out", ignored);
  std::filesystem::remove(errPath, ignored);
  return run;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // Administration programs live in the sbin directories, which an ordinary user's PATH often
  // leaves out.
  dirs += ":/usr/sbin:/sbin";
  std::stringstream s(dirs);
  std::string dir;
  while (std::getline(s, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string cupsDirectory(const std::string& option, const std::string& fallback) {
  TempDir work;
  const ProgramRun run = runProgram(work.path(), {"cups-config", option}, 30);
  // A cups-config that is missing or fails has a nonzero status and leaves dir empty, as does
  // blank output, so each ends in the fallback.
  std::string dir = run.status == 0 ? run.out : std::string();
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
  return dir.empty() ? fallback : dir;
}
std::string systemServerBin() { return cupsDirectory("--serverbin", "/usr/lib/cups"); }
std::string systemDataDir() { return cupsDirectory("--datadir", "/usr/share/cups"); }

std::string missingChainComponent() {
  {
    TempDir work;
    // Actually entering the sandbox with a trivial command shows whether namespaces can be set up
    // here, which looking for the script would not.
    if (runProgram(work.path(), {VK208_SANDBOX_PATH, "--", "true"}, 60).status != 0) {
      return "the sandbox (tools/sandbox.sh) cannot set up a private mount namespace here";
    }
  }
  const std::string serverBin = systemServerBin();
  if (!onPath("cupsfilter")) return "cupsfilter is not installed (Debian package cups)";
  if (!onPath("gs")) return "Ghostscript is not installed (Debian package ghostscript)";
  for (const char* filter : {"pdftopdf", "gstoraster"}) {
    if (::access((serverBin + "/filter/" + filter).c_str(), X_OK) != 0) {
      return std::string(filter) + " is not in " + serverBin + "/filter (Debian package cups-filters)";
    }
  }
  return {};
}

void makeServerBin(const std::string& dir, const std::string& ourFilter) {
  namespace fs = std::filesystem;
  const std::string system = systemServerBin();
  fs::create_directories(dir + "/filter");
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir + "/filter").c_str(), 0755);
  for (const fs::directory_entry& e : fs::directory_iterator(system + "/filter")) {
    const std::string name = e.path().filename().string();
    // An installed copy of our filter gets no link: the copy below would write through it into the
    // system's file.
    if (name == "rastertovk208") continue;
    // Throws if the name already exists, so dir must not have been filled before.
    fs::create_symlink(e.path(), dir + "/filter/" + name);
  }
  // A copy and not a link, so that the chmod after it leaves the file at ourFilter alone.
  fs::copy_file(ourFilter, dir + "/filter/rastertovk208", fs::copy_options::overwrite_existing);
  ::chmod((dir + "/filter/rastertovk208").c_str(), 0755);
  for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"}) {
    if (fs::exists(system + "/" + sub)) fs::create_directory_symlink(system + "/" + sub, dir + "/" + sub);
  }
}

std::vector<RasterPage> readRasterFile(const std::string& path) {
  std::vector<RasterPage> pages;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pages;
  {
    // The handle goes out of scope at the end of this block, before the descriptor it reads from
    // is closed.
    const RasterHandle raster(cupsRasterOpen(fd, CUPS_RASTER_READ));
    RasterPage page{};
    while (raster && cupsRasterReadHeader2(raster.get(), &page.header)) {
      const std::size_t bytes = static_cast<std::size_t>(page.header.cupsBytesPerLine) * page.header.cupsHeight;
      page.pixels.assign(bytes, 0);
      std::size_t done = 0;
      while (done < bytes) {
        const unsigned n = cupsRasterReadPixels(raster.get(), page.pixels.data() + done,
                                                page.header.cupsBytesPerLine);
        // A page cut short is still returned, its unread rest left at the zeros set by assign.
        if (n == 0) break;
        done += n;
      }
      pages.push_back(page);
    }
  }
  ::close(fd);
  return pages;
}

std::vector<uint8_t> expectedDots(const RasterPage& page, int16_t method, bool mirror, bool negative) {
  const cups_page_header2_t& h = page.header;
  const uint32_t rowBytes = (h.cupsWidth + 7) / 8;
  std::vector<uint8_t> rows(static_cast<std::size_t>(rowBytes) * h.cupsHeight, 0);
  // The width passed is at least 2480: a page of 2464 dots gives 2480, one of 2550 gives 2550. The
  // tables stay set up for all rows of the page until termDither.
  initDither(std::max<uint32_t>(h.cupsWidth, 2480));
  std::vector<uint8_t> line(h.cupsBytesPerLine);
  for (uint32_t y = 0; y < h.cupsHeight; ++y) {
    const uint8_t* gray = page.pixels.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine;
    std::copy(gray, gray + h.cupsBytesPerLine, line.begin());
    // Reverses bytes, which equals reversing dots only for one byte per dot and lines without
    // padding, so cupsBytesPerLine has to equal cupsWidth.
    if (!mirror) std::reverse(line.begin(), line.end());
    uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
    ditherGray2(line.data(), row, y, 0, h.cupsWidth, method, 1, nullptr);
    if (negative) {
      // Whole bytes are inverted, padding bits included. 2464 dots fill 308 bytes exactly and have
      // none; 2550 dots take 319 bytes and leave two.
      for (uint32_t k = 0; k < rowBytes; ++k) row[k] = static_cast<uint8_t>(~row[k]);
    }
  }
  termDither();
  return rows;
}

bool bitAt(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t x, uint32_t y) {
  // Dot 10 is in byte 1 under the mask 0x80 >> 2 = 0x20. There is no range check, so x and y must
  // lie within the rows.
  return (rows[static_cast<std::size_t>(y) * rowBytes + x / 8] & (0x80u >> (x % 8))) != 0;
}

uint32_t lastDotRow(const std::vector<uint8_t>& rows, uint32_t width) {
  const uint32_t rowBytes = (width + 7) / 8;
  // Searches upward from the bottom; testing before the decrement lets the unsigned y reach row 0
  // and stop. width must not be 0, since rowBytes is the divisor.
  for (std::size_t y = rows.size() / rowBytes; y-- > 0;) {
    const auto row = rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
    if (std::any_of(row, row + rowBytes, [](uint8_t b) { return b != 0; })) return static_cast<uint32_t>(y);
  }
  return 0;
}

std::string compareDots(const RenderedPage& page, const std::vector<uint8_t>& expected, uint32_t width,
                        uint32_t height) {
  const uint32_t rowBytes = (width + 7) / 8;
  uint64_t differing = 0;
  std::string first;
  // Covers the larger of both sizes, so a dot printed outside the expected raster counts as a
  // difference too.
  const uint32_t w = std::max(width, page.width);
  const uint32_t h = std::max(height, page.height);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The range tests come first because bitAt must not be asked beyond the expected rows;
      // outside them no dot is wanted.
      const bool want = x < width && y < height && bitAt(expected, rowBytes, x, y);
      const bool got = page.dot(x, y);
      if (want == got) continue;
      // The old count is tested, so the text is built once, for the topmost differing row and its
      // leftmost differing dot.
      if (differing++ == 0) {
        first = "row " + std::to_string(y) + ", dot " + std::to_string(x) + ": " + (want ? "expected" : "unexpected") +
                " dot";
      }
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " dots differ, the first at " + first;
}

}  // namespace vk208::test::cups
