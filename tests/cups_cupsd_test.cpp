// The driver behind a real print server. Each test starts its own cupsd on a
// free loopback port, in a private directory with its own cupsd.conf and
// cups-files.conf (FileDevice Yes), spool, cache, data directory (whose
// model/ holds our PPD, so `lpinfo -m` lists it) and server bin (the
// system's filters plus ours). cupsd runs inside the sandbox, so neither it
// nor the filters it starts see this machine's /var/tmp/vk208. A queue made
// with lpadmin from our model prints into a file: device; jobs go in with
// lp and are waited for with a bounded timeout; the device file is the
// printer stream.
//
// Our filter is installed behind a small wrapper that records the arguments
// cupsd hands it (job id, copies, options), so the tests can say which of
// "media" and "PageSize" reaches the filter.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "command/stream_decoder.h"
#include "command/stream_render.h"
#include "support/command_list.h"
#include "support/cups_chain.h"
#include "support/run_filter.h"

namespace vk208::test {
namespace {

using namespace std::chrono_literals;

constexpr int kClientTimeout = 60;
constexpr auto kJobTimeout = 120s;
constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 15s;
// The longest a test's cupsd may live, even if the test process dies.
constexpr int kServerLifetime = 280;


bool accepting(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};

// One private cupsd. The destructor stops it on every path out of a test:
// SIGTERM to its process group, SIGKILL if it lingers. timeout(1) bounds its
// life should the test process itself die.
class PrivateCupsd {
 public:
  explicit PrivateCupsd(const std::string& root) : root_(root) {}
  ~PrivateCupsd() { stop(); }
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  int port() const { return port_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string errorLog() const { return cups::readText(root_ + "/log/error_log"); }
  std::string file(const std::string& name) const { return root_ + "/" + name; }

  // Empty on success, else why the server did not come up.
  std::string start() {
    std::string why;
    // Another process may take the port between our probe and cupsd's bind.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = cups::freeLoopbackPort();
      if (port_ <= 0) return "no free loopback port";
      writeConfig();
      why = launch();
      if (why.empty()) return why;
      stop();
    }
    return why;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    pid_ = -1;
  }

  // The state of a job (IPP_JSTATE_*), or nothing when the server does not
  // know it.
  std::optional<ipp_jstate_t> jobState(const std::string& queue, int id) const {
    std::unique_ptr<http_t, HttpCloser> http(
        httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
    if (!http) return std::nullopt;
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(http.get(), &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::optional<ipp_jstate_t> state;
    for (int i = 0; i < n; ++i) {
      if (jobs[i].id == id) state = jobs[i].state;
    }
    cupsFreeJobs(n, jobs);
    return state;
  }

 private:
  void writeConfig() {
    const std::string& r = root_;
    cups::writeText(r + "/conf/cupsd.conf",
                    "LogLevel debug\n"
                    "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
                    "Browsing Off\n"
                    "BrowseLocalProtocols none\n"
                    "DefaultAuthType None\n"
                    "DefaultEncryption Never\n"
                    "WebInterface No\n"
                    "PreserveJobHistory Yes\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
                    "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                    "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    cups::writeText(r + "/conf/cups-files.conf",
                    "FileDevice Yes\n"
                    "ServerRoot " + r + "/conf\n"
                    "ServerBin " + r + "/serverbin\n"
                    "DataDir " + r + "/data\n"
                    "RequestRoot " + r + "/spool\n"
                    "TempDir " + r + "/spool/tmp\n"
                    "CacheDir " + r + "/cache\n"
                    "StateDir " + r + "/state\n"
                    "AccessLog " + r + "/log/access_log\n"
                    "ErrorLog " + r + "/log/error_log\n"
                    "PageLog " + r + "/log/page_log\n");
  }

  std::string launch() {
    std::vector<std::string> args = {"timeout",
                                     "-k",
                                     "10",
                                     std::to_string(kServerLifetime),
                                     VK208_SANDBOX_PATH,
                                     "--",
                                     "cupsd",
                                     "-f",
                                     "-c",
                                     root_ + "/conf/cupsd.conf",
                                     "-s",
                                     root_ + "/conf/cups-files.conf"};
    const std::string out = root_ + "/log/cupsd.out";
    std::string why;
    pid_ = cups::spawnServer(args, environ, out, &why);
    if (pid_ < 0) return why;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "cupsd exited at start:\n" + cups::readText(out) + cups::lastLines(errorLog(), 20);
      }
      if (accepting(port_)) return {};
      std::this_thread::sleep_for(100ms);
    }
    return "cupsd did not accept connections within the time limit:\n" + cups::lastLines(errorLog(), 20);
  }

  std::string root_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// What the filter wrapper recorded for one job.
struct FilterArguments {
  std::string copies;
  std::string options;
};

class CupsdQueue : public ::testing::Test {
 protected:
  static constexpr const char* kQueue = "vk208";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cupsd must be started by root to run the filters as lp";
    for (const char* program : {"cupsd", "lpadmin", "lp", "lpinfo"}) {
      if (!cups::onPath(program)) {
        GTEST_SKIP() << program << " is not installed (Debian packages cups-daemon and cups-client)";
      }
    }
    if (const std::string missing = cups::missingChainComponent(); !missing.empty()) {
      GTEST_SKIP() << "the CUPS filter chain cannot run here: " << missing;
    }
    namespace fs = std::filesystem;
    // cupsd runs the filters as lp, which must reach the server bin, the
    // queue's PPD, the spool and the wrapper's record.
    ::chmod(work_.path().c_str(), 0755);
    for (const char* dir : {"conf", "data/model", "spool/tmp", "cache", "state", "log", "out"}) {
      fs::create_directories(work_.file(dir));
    }
    ::chmod(work_.file("log").c_str(), 0777);
    ::chmod(work_.file("out").c_str(), 0777);
    for (const fs::directory_entry& e : fs::directory_iterator(cups::systemDataDir())) {
      if (e.path().filename() != "model") fs::create_symlink(e.path(), work_.file("data/") + e.path().filename().string());
    }
    fs::copy_file(cups::ppdPath(), work_.file("data/model/vk208.ppd"));

    cups::makeServerBin(work_.file("serverbin"), VK208_FILTER_PATH);
    const std::string real = work_.file("serverbin/filter/rastertovk208.real");
    fs::rename(work_.file("serverbin/filter/rastertovk208"), real);
    cups::writeText(work_.file("serverbin/filter/rastertovk208"),
                    "#!/bin/sh\n"
                    "printf 'job=%s\\tcopies=%s\\toptions=%s\\n' \"$1\" \"$4\" \"$5\" >> " +
                        work_.file("log/filter-arguments") + "\nexec " + real + " \"$@\"\n",
                    0755);

    cupsd_ = std::make_unique<PrivateCupsd>(work_.path());
    if (const std::string why = cupsd_->start(); !why.empty()) FAIL() << why;
  }

  void TearDown() override {
    if (cupsd_) cupsd_->stop();
  }

  cups::ProgramRun client(std::vector<std::string> argv) const {
    return cups::runProgram(work_.path(), argv, kClientTimeout, {},
                            {"CUPS_SERVER=" + cupsd_->server(), "HOME=" + work_.path()});
  }

  void addQueue() {
    const cups::ProgramRun added =
        client({"lpadmin", "-p", kQueue, "-E", "-v", "file://" + work_.file("out/device.prn"), "-m", "vk208.ppd"});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  // Submits with lp and waits for the job to finish; its final state.
  ipp_jstate_t print(const std::vector<std::string>& lpOptions, const std::string& document, int* jobId) {
    std::vector<std::string> argv = {"lp", "-d", kQueue};
    argv.insert(argv.end(), lpOptions.begin(), lpOptions.end());
    argv.push_back(cups::docPath(document));
    const cups::ProgramRun submitted = client(argv);
    std::smatch m;
    const std::regex requestId(std::string("request id is ") + kQueue + "-([0-9]+)");
    if (submitted.status != 0 || !std::regex_search(submitted.out, m, requestId)) {
      ADD_FAILURE() << "lp failed: " << submitted.out << submitted.err;
      return IPP_JSTATE_ABORTED;
    }
    *jobId = std::stoi(m[1]);
    const auto deadline = std::chrono::steady_clock::now() + kJobTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Canceled, aborted and completed are final.
      if (const auto state = cupsd_->jobState(kQueue, *jobId); state && *state > IPP_JSTATE_STOPPED) return *state;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "job " << *jobId << " did not finish in time:\n" << cups::lastLines(cupsd_->errorLog(), 40);
    return IPP_JSTATE_PROCESSING;
  }

  FilterArguments filterArguments(int jobId) const {
    const std::string log = cups::readText(work_.file("log/filter-arguments"));
    const std::regex line("job=" + std::to_string(jobId) + "\tcopies=([^\t]*)\toptions=([^\n]*)");
    std::smatch m;
    if (!std::regex_search(log, m, line)) return {};
    return {m[1], m[2]};
  }

  static bool hasOption(const std::string& options, const std::string& option) {
    return (" " + options + " ").find(" " + option + " ") != std::string::npos;
  }
  static bool hasOptionNamed(const std::string& options, const std::string& name) {
    return (" " + options).find(" " + name + "=") != std::string::npos;
  }

  std::vector<uint8_t> deviceStream() const { return readFile(work_.file("out/device.prn")); }

  std::string jobLog() const { return cups::lastLines(cupsd_->errorLog(), 40); }

  TempDir work_;
  std::unique_ptr<PrivateCupsd> cupsd_;
};

TEST_F(CupsdQueue, ModelIsListedAndPerforatedA4JobCarriesTheJobOptions) {
  const cups::ProgramRun models = client({"lpinfo", "-m"});
  ASSERT_EQ(models.status, 0) << models.err;
  EXPECT_NE(models.out.find("vk208.ppd VK208, rastertovk208"), std::string::npos) << models.out;
  addQueue();

  int job = 0;
  ASSERT_EQ(print({"-o", "media=PerfA4", "-o", "ZpDensity=3", "-o", "ZpHalftonePattern=ZpBinary"}, "text-page.pdf", &job),
            IPP_JSTATE_COMPLETED)
      << jobLog();

  // -o media=PerfA4 reaches the filter as "media" alone: cupsd adds no
  // PageSize for it.
  const FilterArguments args = filterArguments(job);
  RecordProperty("filter_options", args.options);
  EXPECT_TRUE(hasOption(args.options, "media=PerfA4")) << args.options;
  EXPECT_FALSE(hasOptionNamed(args.options, "PageSize")) << args.options;
  EXPECT_TRUE(hasOption(args.options, "ZpDensity=3")) << args.options;
  EXPECT_TRUE(hasOption(args.options, "ZpHalftonePattern=ZpBinary")) << args.options;

  // Perforated paper: form feed to the page end; A4 is 300 bytes wide and
  // its sheet 3300 lines long; density 3 is sent as 75.
  const std::vector<uint8_t> stream = deviceStream();
  const CommandList commands = commandList(stream);
  ASSERT_GE(commands.size(), 8u);
  EXPECT_EQ(CommandList(commands.begin(), commands.begin() + 8), setupCommands(0, 75, 2, 0, 300, "LENGTH 3300"));
  const RenderedStream rendered = renderStream(decodeStream(stream));
  EXPECT_TRUE(rendered.warnings.empty());
  ASSERT_EQ(rendered.pages.size(), 1u);
  EXPECT_GT(rendered.pages[0].dots, 10000u);
}

TEST_F(CupsdQueue, PageSizeOptionChoosesLegal) {
  addQueue();
  int job = 0;
  ASSERT_EQ(print({"-o", "PageSize=Legal"}, "text-page.pdf", &job), IPP_JSTATE_COMPLETED) << jobLog();

  // -o PageSize=Legal reaches the filter as "PageSize" alone, without a
  // "media" option: the filter has to fall back to it.
  const FilterArguments args = filterArguments(job);
  RecordProperty("filter_options", args.options);
  EXPECT_TRUE(hasOption(args.options, "PageSize=Legal")) << args.options;
  EXPECT_FALSE(hasOptionNamed(args.options, "media")) << args.options;

  const CommandList commands = commandList(deviceStream());
  ASSERT_GE(commands.size(), 8u);
  EXPECT_EQ(CommandList(commands.begin(), commands.begin() + 8), setupCommands(0, 125, 1, 0, 308, "LENGTH 4100"));
}

TEST_F(CupsdQueue, TwoCopiesArePrintedByCupsAndEachOnce) {
  addQueue();
  int job = 0;
  ASSERT_EQ(print({"-n", "2"}, "photo-page.pdf", &job), IPP_JSTATE_COMPLETED) << jobLog();

  // The PPD leaves copies to CUPS: the raster already holds both, and the
  // filter, which is still told "2", must print each raster page once.
  const FilterArguments args = filterArguments(job);
  RecordProperty("filter_copies", args.copies);
  EXPECT_EQ(args.copies, "2");

  const RenderedStream rendered = renderStream(decodeStream(deviceStream()));
  EXPECT_TRUE(rendered.warnings.empty());
  ASSERT_EQ(rendered.pages.size(), 2u);
  EXPECT_GT(rendered.pages[0].dots, 100000u);
  EXPECT_EQ(rendered.pages[0].bits, rendered.pages[1].bits);
}

TEST_F(CupsdQueue, ContinuousPaperFeedsAfterTheJob) {
  addQueue();
  int job = 0;
  ASSERT_EQ(print({"-o", "media=ContinuousLetter", "-o", "ZpPaperFeed=2"}, "text-page.pdf", &job),
            IPP_JSTATE_COMPLETED)
      << jobLog();

  const std::vector<uint8_t> stream = deviceStream();
  const CommandList commands = commandList(stream);
  ASSERT_GE(commands.size(), 8u);
  // Continuous paper: endless roll and no form feed, so the job ends with
  // two half inches of paper: 300 dot lines and a page feed.
  EXPECT_EQ(CommandList(commands.begin(), commands.begin() + 8), setupCommands(0, 125, 0, 0, 308, "ROLL 65535"));
  EXPECT_EQ(CommandList(commands.end() - 4, commands.end()),
            (CommandList{"PAGEFEED", "LF 255", "LF 45", "PAGEFEED"}));
  const RenderedStream rendered = renderStream(decodeStream(stream));
  ASSERT_EQ(rendered.pages.size(), 2u);
  EXPECT_EQ(rendered.pages[1].rasterCommands, 0u);
  EXPECT_EQ(rendered.pages[1].fedLines, 300u);
}

}  // namespace
}  // namespace vk208::test
