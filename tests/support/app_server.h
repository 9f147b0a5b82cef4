// Helpers of the tests that drive the Printer Application: the app started
// with tools/try-printer-app.sh --serve on a free loopback port in a scratch
// directory, inside the sandbox runner (its own mount and UTS namespaces:
// the filter never sees this machine's /var/tmp/vk208, nothing can rename
// the machine), stopped through its process group; IPP requests sent with
// ipptool, and two printer streams compared as command lists.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/command_list.h"
#include "support/cups_chain.h"
#include "support/run_filter.h"

namespace vk208::test::app {

inline std::string appPath() { return std::string(VK208_BINARY_DIR) + "/app/vk208-printer-app"; }
inline std::string serveScript() { return cups::sourcePath("tools/try-printer-app.sh"); }

// Why the app cannot be tried here, or empty when it can.
inline std::string appUnavailable() {
  if (::access(appPath().c_str(), X_OK) != 0) return "the Printer Application is not built (" + appPath() + ")";
  if (::access(serveScript().c_str(), X_OK) != 0) return "tools/try-printer-app.sh is missing";
  if (!cups::onPath("ipptool")) return "ipptool is not installed (Debian package cups-ipp-utils)";
  return {};
}

// The app serving one printer, vk208, on file://DIR/vk208.prn.
class AppServer {
 public:
  AppServer() = default;
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;
  ~AppServer() { stop(); }

  // Starts the app and waits (bounded) until it prints its printer's URI.
  // Returns an empty string or why it did not come up.
  std::string start(int readySeconds = 60) {
    port_ = cups::freeLoopbackPort();
    if (port_ <= 0) return "no free loopback port";
    dir_ = work_.file("app");
    std::filesystem::create_directories(dir_);
    uri_ = "ipp://localhost:" + std::to_string(port_) + "/ipp/print/vk208";
    logPath_ = work_.file("serve.log");

    std::vector<std::string> argv = {VK208_SANDBOX_PATH, "--", serveScript(), "--serve", std::to_string(port_), dir_};
    std::vector<std::string> env = withPath({"VK208_BUILD_DIR=" + std::string(VK208_BINARY_DIR), "HOME=" + dir_,
                                             "TMPDIR=" + dir_, "LANG=C"});
    // A fresh log: readiness is the URI line in it.
    cups::writeText(logPath_, "");
    std::string why;
    pid_ = cups::spawnServer(argv, execArray(env).data(), logPath_, &why);
    if (pid_ < 0) return why;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(readySeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = cups::readText(logPath_);
      if (log.find(uri_ + "\n") != std::string::npos) return {};
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "the app exited before it was ready:\n" + cups::lastLines(log, 30);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "the app did not print " + uri_ + " within " + std::to_string(readySeconds) + " s:\n" +
           cups::lastLines(cups::readText(logPath_), 30);
  }

  // SIGTERM to its group (the sandbox's shells end at once, the try script
  // stops the app and waits for it), a bounded wait until the whole group
  // has gone, then SIGKILL to what is left of it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int k = 0; k < 200; ++k) {
      if (!reaped) reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (reaped && ::kill(-pid_, 0) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    if (!reaped) ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& uri() const { return uri_; }
  const std::string& dir() const { return dir_; }
  std::string stream() const { return dir_ + "/vk208.prn"; }
  std::string log() const { return cups::readText(logPath_); }
  TempDir& work() { return work_; }

  // Another printer NAME on file://DIR/NAME.prn, added and deleted with the
  // app's own sub-commands: a printer of a test's own, whose defaults no
  // other test sees. Each returns an empty string or why it failed.
  std::string addPrinter(const std::string& name) {
    return subcommand({"add", "-d", name, "-v", "file://" + dir_ + "/" + name + ".prn", "-m", "vk208"});
  }
  std::string deletePrinter(const std::string& name) { return subcommand({"delete", "-d", name}); }
  std::string printerUri(const std::string& name) const {
    return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/" + name;
  }
  std::string stream(const std::string& name) const { return dir_ + "/" + name + ".prn"; }

  // Runs ipptool with a test file (written into the scratch directory) on
  // the printer (by default vk208). Returns an empty string when every one
  // of its `count` tests passed, else ipptool's report: ipptool exits 0 also
  // when it cannot parse a test and runs none of it, so the passed tests are
  // counted.
  std::string ipptool(const std::string& tests, int count, int timeoutSeconds = 180) {
    return ipptoolOn(uri_, tests, count, timeoutSeconds);
  }
  std::string ipptoolOn(const std::string& uri, const std::string& tests, int count, int timeoutSeconds = 180) {
    static int serial = 0;
    const std::string file = work_.file("request" + std::to_string(++serial) + ".test");
    cups::writeText(file, tests);
    const cups::ProgramRun run = cups::runProgram(work_.path(), {"ipptool", "-T", "60", "-t", uri, file}, timeoutSeconds);
    int passed = 0;
    for (std::size_t at = run.out.find("[PASS]"); at != std::string::npos; at = run.out.find("[PASS]", at + 1)) ++passed;
    if (run.status == 0 && passed == count && run.err.empty()) return {};
    return "ipptool exited " + std::to_string(run.status) + ":\n" + run.out + run.err + "\napp log:\n" +
           cups::lastLines(log(), 40);
  }

 private:
  // The sub-commands find the server's domain socket in DIR, as the try
  // script's own usage note says (SNAP_COMMON too: run by a user other than
  // root, the app is root of the sandbox's user namespace and its socket
  // has root's name).
  std::string subcommand(std::vector<std::string> args) {
    args.insert(args.begin(), appPath());
    const cups::ProgramRun run = cups::runProgram(
        work_.path(), args, 30, {},
        {"HOME=" + dir_, "TMPDIR=" + dir_, "SNAP_COMMON=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
         // What PAPPL keeps until its process exits is not the app's leak.
         "LSAN_OPTIONS=suppressions=" + cups::sourcePath("app/lsan.supp") + ":fast_unwind_on_malloc=0"});
    if (run.status == 0) return {};
    return args[1] + " " + args[3] + " exited " + std::to_string(run.status) + ": " + run.out + run.err;
  }

  TempDir work_;
  std::string dir_;
  std::string uri_;
  std::string logPath_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// The ipptool test that sets printer attributes (ATTR lines such as
// "integer printer-darkness-configured 80").
inline std::string setPrinterTest(const std::vector<std::string>& attributes) {
  std::string t =
      "{\n  NAME \"Set-Printer-Attributes\"\n  OPERATION Set-Printer-Attributes\n"
      "  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
      "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n"
      "  ATTR name requesting-user-name test\n  GROUP printer-attributes-tag\n";
  for (const std::string& a : attributes) t += "  ATTR " + a + "\n";
  return t + "  STATUS successful-ok\n}\n";
}

// The ipptool tests that print a document with the given job attributes
// ("enum print-quality 3") and wait, bounded, until the job has ended; it
// must end completed.
inline std::string printJobTest(const std::string& document, const std::string& format,
                                const std::vector<std::string>& jobAttributes) {
  std::string t =
      "{\n  NAME \"Print-Job\"\n  OPERATION Print-Job\n  GROUP operation-attributes-tag\n"
      "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
      "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name test\n  ATTR name job-name identity\n"
      "  ATTR mimeMediaType document-format " +
      format + "\n";
  if (!jobAttributes.empty()) t += "  GROUP job-attributes-tag\n";
  for (const std::string& a : jobAttributes) t += "  ATTR " + a + "\n";
  t += "  FILE \"" + document +
       "\"\n  STATUS successful-ok\n  EXPECT job-id OF-TYPE integer\n}\n"
       "{\n  NAME \"Wait for the job\"\n  OPERATION Get-Job-Attributes\n  DELAY \"0,0.1\"\n"
       "  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
       "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n"
       "  ATTR integer job-id $job-id\n  ATTR name requesting-user-name test\n  STATUS successful-ok\n"
       "  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH\n  REPEAT-LIMIT 1500\n}\n"
       "{\n  NAME \"The job completed\"\n  OPERATION Get-Job-Attributes\n  GROUP operation-attributes-tag\n"
       "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
       "  ATTR uri printer-uri $uri\n  ATTR integer job-id $job-id\n  ATTR name requesting-user-name test\n"
       "  STATUS successful-ok\n  EXPECT job-state WITH-VALUE 9\n  DISPLAY job-state-reasons\n"
       "  DISPLAY job-impressions-completed\n}\n";
  return t;
}

// Empty when the two streams are the same bytes; otherwise where their
// command lists first part, with the commands around it on both sides.
inline std::string streamDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got == want) return {};
  const CommandList a = commandList(got);
  const CommandList b = commandList(want);
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::string text = "streams differ (" + std::to_string(got.size()) + " bytes from the app, " +
                     std::to_string(want.size()) + " from the filter; " + std::to_string(a.size()) + " and " +
                     std::to_string(b.size()) + " commands); first different command #" + std::to_string(at) + "\n";
  const std::size_t from = at > 3 ? at - 3 : 0;
  for (const auto& [name, list] : {std::pair{"app", &a}, std::pair{"filter", &b}}) {
    text += std::string("  ") + name + ":\n";
    for (std::size_t k = from; k < std::min(list->size(), at + 4); ++k) {
      text += (k == at ? "  > " : "    ") + (*list)[k] + "\n";
    }
  }
  return text;
}

}  // namespace vk208::test::app
